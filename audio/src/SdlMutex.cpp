/*
 * Owns one SDL mutex from constructor to destructor; SDL mutexes are recursive, so a thread that
 * holds it may lock it again, with one unlock per lock.
 */
#include "SdlMutex.h"

#include "sonara_p.h"

#include <SDL_error.h>

#include <stdexcept>

namespace Sonara {

SdlMutex::SdlMutex()
    : fMutex(SDL_CreateMutex())
{
    if (fMutex == nullptr)
        priv::throw_(std::runtime_error(SDL_GetError()));
}

SdlMutex::~SdlMutex()
{
    SDL_DestroyMutex(fMutex);
}

void SdlMutex::lock()
{
    if (SDL_LockMutex(fMutex) != 0)
        priv::throw_(std::runtime_error(SDL_GetError()));
}

void SdlMutex::unlock()
{
    if (SDL_UnlockMutex(fMutex) != 0)
        priv::throw_(std::runtime_error(SDL_GetError()));
}

} // namespace Sonara
