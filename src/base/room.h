// Room made ahead in vectors that a loop then fills, so that none is copied
// as it grows. The room is only a saving: where the system will not give it
// (a limit on the address space, strict accounting of memory), the vectors
// give back what was reserved and grow as they fill instead.
#ifndef QUADRIX_BASE_ROOM_H
#define QUADRIX_BASE_ROOM_H

#include <new>

namespace room {

// Runs reserve(), which reserves room in `vectors`; when it cannot have
// the room, each vector is cut back to what it holds.
template <class Reserve, class... Vectors>
void ahead(Reserve&& reserve, Vectors&... vectors) {
  try {
    reserve();
  } catch (std::bad_alloc&) {
    (vectors.shrink_to_fit(), ...);
  }
}

}  // namespace room

#endif
