/*
 * Hands the process's exit status from sonowatch::run back to the system.
 */
#include "entry.hpp"

int main() { return sonowatch::run(); }
