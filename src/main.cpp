#include "lib/run.hpp"

int main() { kelo::run(); }
