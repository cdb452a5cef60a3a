/*
 * Program entry: the exit code is whatever sonoquery::run returns.
 */
#include "entry.hpp"

int main() { return sonoquery::run(); }
