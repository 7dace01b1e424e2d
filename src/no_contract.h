/* Included first by every unit whose results the package promises: no
 * contraction of a*b + c into a fused multiply-add, so that the results do
 * not depend on the processor a build targets (as with -march=native in
 * ~/.R/Makevars), and the double-double arithmetic keeps the separate
 * roundings it relies on. */
#ifndef VEMDAR_NO_CONTRACT_H
#define VEMDAR_NO_CONTRACT_H
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
#endif
