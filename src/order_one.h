/* The lower tail where the evaluators' matrix has order one (1/(2n) < q <=
 * 1/n) (order_one.cpp). */
#ifndef VEMDAR_ORDER_ONE_H
#define VEMDAR_ORDER_ONE_H

/* (n!/n^n) (2nq - 1)^e for q <= 1/n and e >= 0, 0 where 2nq <= 1 (and
 * e > 0): with
 * e = n the lower tail P(D_n < q), with e = n - 1 its density over 2 n^2.
 * The log in *lg (-Inf where the value is 0), finite where the value
 * underflows. Within an ulp or two: 2nq - 1 is formed exactly, the rest in
 * double-double. Calls no R API. */
double order_one(double q, double n, double e, double *lg);

#endif
