#pragma once
// Unit SimpleAboutFrm: the About window and VesperSrv's use of it.
#include "ServerAbout.h"
#include "TSimpleAboutForm.h"
