/* ddot_ alone over the lengths one step of the vector recurrence uses
   (m, then m-2 down to 1), on in-cache vectors. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
double ddot_(const int *n, const double *x, const int *incx, const double *y, const int *incy);
/* Processor time of this single-threaded process. */
static double now(void) { return (double) clock() / CLOCKS_PER_SEC; }
int main(int argc, char **argv)
{
    static const int one = 1;
    for (int a = 1; a < argc; a++) {
        int m = atoi(argv[a]);
        double *x = malloc(sizeof(double) * m), *y = malloc(sizeof(double) * m);
        for (int i = 0; i < m; i++) { x[i] = 1.0 / (i + 1); y[i] = 0.5 + 1e-3 * i; }
        double work = 0.5 * m * (double) m;
        int steps = (int) (3e8 / work) + 1;
        double best = 1e30, sink = 0;
        for (int r = 0; r < 5; r++) {
            double t = now();
            for (int s = 0; s < steps; s++) {
                sink += ddot_(&m, x, &one, y, &one);
                for (int j = 1; j <= m - 2; j++) { int len = m - 1 - j; sink += ddot_(&len, x, &one, y + j, &one); }
            }
            t = now() - t;
            if (t < best) best = t;
        }
        double madd = 0;
        madd = m; for (int j = 1; j <= m - 2; j++) madd += m - 1 - j;
        printf("m = %5d  ddot_ alone %.3g multiply-adds/s  (%.3g s per step)\n", m, madd * steps / best, sink == 42 ? 0.0 : best / steps);
        free(x); free(y);
    }
    return 0;
}
