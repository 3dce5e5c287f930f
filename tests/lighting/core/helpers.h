#pragma once
// The control tests' recording parent window and synthesised mouse events.
#include "tests/controls/ctl3/ctl3_fixture.h"

namespace lighttest {
using ctl3::Mouse;
using ctl3::Notice;
using ctl3::Recorder;
}  // namespace lighttest
