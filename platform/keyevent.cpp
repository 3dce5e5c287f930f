// The Qt Gui side of platform/keys.h.
#include <QKeyEvent>

#include "platform/keys.h"

namespace plat {

uint8_t VkFromKeyEvent(const QKeyEvent* event) {
  if (!event) return 0;
  if (uint8_t vk = VkFromNativeScanCode(event->nativeScanCode())) return vk;
  return VkFromQtKey(event->key(), event->modifiers().testFlag(Qt::KeypadModifier));
}

}  // namespace plat
