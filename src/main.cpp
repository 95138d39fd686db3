/*
 * Program entry point: passes the command line to kal::runProgram and returns its exit code.
 */
#include "shell/startup.h"

int main(int argc, char **argv)
{
    return kal::runProgram(argc, argv);
}
