// SdlMutex: an SDL mutex with lock()/unlock(), usable with std::lock_guard.
//
// The library cannot go on without its mutexes, so a mutex that cannot be created, locked or
// unlocked is fatal: the SDL error text is printed and the process aborts (priv::throw_).
#pragma once

#include <SDL_mutex.h>

namespace Sonara {

class SdlMutex final {
public:
    SdlMutex();
    ~SdlMutex();
    SdlMutex(const SdlMutex&) = delete;
    SdlMutex& operator=(const SdlMutex&) = delete;

    void lock();
    void unlock();

private:
    SDL_mutex* fMutex;
};

} // namespace Sonara
