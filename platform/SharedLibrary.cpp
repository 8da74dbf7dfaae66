/*
 * Tries library names in turn with dlopen and keeps the first that loads, then looks up symbols in
 * it for Bind.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

TSharedLibrary::TSharedLibrary(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            name_ = name;
            error_.clear();
            return;
        }
        const char* why = ::dlerror();
        // The first failure is kept, so the reason reported is that of the first name.
        if (error_.empty()) error_ = why ? why : std::string(name) + " cannot be loaded";
    }
}

void* TSharedLibrary::Find(const char* symbol)
{
    if (!handle_) return nullptr;
    ::dlerror();
    void* found = ::dlsym(handle_, symbol);
    if (!found && error_.empty()) error_ = name_ + " has no " + symbol;
    return found;
}
