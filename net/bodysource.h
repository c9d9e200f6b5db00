// An answer's body made while it is sent (a folder's archive): the writer asks
// for the next piece only once the last has gone out, so a slow reader holds
// one piece in memory, whatever the body's length.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

class TBodySource {
 public:
  enum class TPull : uint8_t {
    More,    // ask again once the piece is out
    Done,    // the body is complete
    Failed,  // the body cannot be completed: the connection ends, short of the announced length
  };
  virtual ~TBodySource() = default;
  // The next piece, valid until the next call; empty when Done or Failed.
  virtual TPull Pull(std::span<const char>& piece) = 0;
  // The bytes still to come after the pieces pulled.
  virtual int64_t Left() const = 0;
};

}  // namespace platform
