#pragma once
// Unit SimpleAboutFrm: the About window and VesperSrv's use of it.
#include "TSimpleAboutForm.h"
#include "ServerAbout.h"
