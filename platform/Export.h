#pragma once
// TOVRIN_API marks what the shared libraries libtovrin-agent and libtovrin-docio export: the
// project is built with hidden symbols, so everything else in them stays private to them and
// may change between releases of one major version. The static libraries of the project's own
// programs carry the same marks, to no effect.

#define TOVRIN_API __attribute__((visibility("default")))
