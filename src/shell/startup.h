#pragma once
#include <QStringList>
#include <memory>

namespace kal {

class TDM;
class TMF;
class TFormChooseOrg;
class TFormAddOrg;
class TFormAbout;
class TFormSettings;
class TFormAddYear;
class TFormDetailS1;
class TFormUpdate;
class TFormExport;

// The long-lived objects of a run, created in the start-up order.
struct Program {
    explicit Program(const QString &programFolder);
    ~Program();
    std::unique_ptr<TDM> dm;
    TMF *mf = nullptr;
    TFormChooseOrg *chooseOrg = nullptr;
    TFormAddOrg *addOrg = nullptr;
    TFormAbout *about = nullptr;
    TFormSettings *settings = nullptr;
    TFormAddYear *addYear = nullptr;
    TFormDetailS1 *detailS1 = nullptr;
    TFormUpdate *update = nullptr;
    TFormExport *exportForm = nullptr;
};

// The whole start-up sequence, the message loop and the end.
int runProgram(int argc, char **argv);

} // namespace kal
