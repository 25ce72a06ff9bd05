// Installs a bundle file into an application folder and exits 0, or prints the error
// and exits 1. The kill test runs it under a tracer and kills it part-way through.
//
// Usage: updater_install_child <bundle> <application folder> <executable inside it>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "updater/component/install.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: updater_install_child <bundle> <application folder> <executable>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto installed = updater::component::install_bundle(bundle, {argv[2], argv[3]});
    if (!installed) {
        std::cerr << installed.error() << "\n";
        return 1;
    }
    return 0;
}
