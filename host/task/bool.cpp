/*
 * Registers Bool once, through a static local that later calls reuse.
 */
#include "host/task/bool.h"

void registerBoolMetaType() {
  static const int id = qRegisterMetaType<Bool>("Bool");
  (void)id;
}
