#pragma once
// A window that receives messages: MsgTargetT over QWidget. Only window code includes this header.
#include <QWidget>

#include "platform/msgtarget.h"

namespace plat {

using MsgTarget = MsgTargetT<QWidget>;

}  // namespace plat
