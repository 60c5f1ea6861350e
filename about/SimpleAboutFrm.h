#pragma once
// Unit SimpleAboutFrm: the About window. The texts a program shows in it are
// the program's own (VesperSrv's are in server/ServerAbout.h).
#include "TSimpleAboutForm.h"
