#pragma once
// Libraries that only some of the program's work needs (HTTP, archives, sound, the X
// display) are opened the first time that work asks for them rather than when the program
// starts: each brings a chain of its own dependencies that would otherwise be loaded and
// relocated at every start-up, whether or not the work ever comes.
//
// A library's functions are gathered in a table of pointers, filled once:
//
//     struct Functions { decltype(&lib_open)* open = nullptr; ... };
//     const auto& loaded = base::open_library<Functions>("libfoo.so.1", [](auto& bind, Functions& f) {
//         bind(f.open, "lib_open");
//     });
//
// Safe from any thread. Opened libraries stay loaded until the process ends: a library may
// have started threads or registered handlers that closing it would leave dangling.

#include <expected>
#include <string>

// The text of a function's name after the preprocessor has expanded it. Some libraries
// rename their functions through macros in their headers (ICU after its version:
// u_strToLower is u_strToLower_72; PCRE2 after its code unit width: pcre2_compile is
// pcre2_compile_8); the expanded name is the one the library exports.
#define KELO_EXPANDED_NAME(name) KELO_EXPANDED_NAME_TEXT(name)
#define KELO_EXPANDED_NAME_TEXT(name) #name

namespace base {

// Finds the functions of one opened library by name.
class SymbolBinder final {
public:
    explicit SymbolBinder(void* handle) : m_handle(handle) {}

    // Points `slot` at the function `name`; a name the library lacks is remembered, and
    // the first such makes the whole table fail.
    template <class Function>
    void operator()(Function*& slot, const char* name) {
        slot = reinterpret_cast<Function*>(find(name));
    }

    // The first name that could not be found, with the loader's text; empty when none.
    const std::string& failure() const { return m_failure; }

private:
    void* find(const char* name);

    void* m_handle;
    std::string m_failure;
};

// Opens `soname` without making its symbols visible to other libraries. Fails with a
// text that names the library and what the loader said.
std::expected<void*, std::string> open_shared_library(const char* soname);

// The table of an opened library as its accessor hands it out: the table's address, or
// why the library could not be opened.
template <class Table>
std::expected<const Table*, std::string> table_of(const std::expected<Table, std::string>& loaded) {
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

// Opens `soname` and fills a `Table` through `bind_all(SymbolBinder&, Table&)`. Call it
// once and keep the result (a function-local static): the table lives as long as the
// library.
template <class Table, class BindAll>
std::expected<Table, std::string> open_library(const char* soname, BindAll bind_all) {
    auto handle = open_shared_library(soname);
    if (!handle) return std::unexpected(std::move(handle.error()));
    Table table{};
    SymbolBinder binder(*handle);
    bind_all(binder, table);
    if (!binder.failure().empty()) return std::unexpected(std::string(soname) + ": " + binder.failure());
    return table;
}

}  // namespace base
