#pragma once
#include "formabout.h"
