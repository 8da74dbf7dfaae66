// A shared library opened when its work is first asked for, so that a
// program loads only the libraries of what it does.
//
// The library stays loaded for the rest of the process: the functions taken
// from it are kept in tables that live as long.
#pragma once

#include <initializer_list>
#include <string>

class TSharedLibrary {
public:
    // Opens the first of `names` the loader finds; Error() says why none was.
    explicit TSharedLibrary(std::initializer_list<const char*> names);
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Error() const { return error_; }

    // Sets `slot` to the function `symbol`; false, with Error() naming the
    // symbol, when the library lacks it.
    template <class Function>
    bool Bind(Function*& slot, const char* symbol)
    {
        slot = reinterpret_cast<Function*>(Find(symbol));
        return slot != nullptr;
    }

private:
    void* Find(const char* symbol);

    void* handle_ = nullptr;
    std::string name_;
    std::string error_;
};
