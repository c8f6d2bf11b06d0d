#pragma once
// The one-byte boolean of the task classes' signals and slots: passed by
// value, and by reference where a receiver may answer. Registered with Qt's
// type system so that queued connections and signal spies can carry it.
#include <QMetaType>
#include <cstdint>

struct Bool {
  constexpr Bool(bool b = false) : value(b ? 1 : 0) {}
  constexpr operator bool() const { return value != 0; }

  uint8_t value;
};
static_assert(sizeof(Bool) == 1);

Q_DECLARE_METATYPE(Bool)

// Registers Bool with the meta-type system under its own name; the task
// classes call it on construction, repeated calls are cheap.
void registerBoolMetaType();
