// High-precision reference for P(D_n < d) (two-sided one-sample
// Kolmogorov-Smirnov statistic) and for P(D_n^+ >= d).
//
// P(D_n < d) = n!/n^n (H^n)[k-1][k-1] with k = floor(n d) + 1, m = 2k - 1,
// h = k - n d, evaluated by the vector recurrence v <- H^T v started at
// e_{k-1}, in double-double (default) or __float128 (-q).  The matrix entries
// are formed in __float128 from n d computed exactly, then rounded to the
// working type.  P(D_n^+ >= d) is the Smirnov-Birnbaum-Tingey sum in
// __float128.
//
// Usage: ksref [-q] [-p] [-t threads] n d [n d ...]
//   -p: Pplus only (P and Q printed as nan), for n where the recurrence
//   would take too long.
//   d is read with strtod, so "%.17g" strings and hex floats both give the
//   exact binary double.  One output line per pair:
//   n d P Q Pplus seconds seconds_plus
// (wall time of P and Q, and of Pplus).
// Build: see README.md in this directory.

#include <quadmath.h>
#include <omp.h>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

typedef __float128 quad;

namespace {

long g_lmax = 1L << 40;  // -L: cap on the convolution length (diagnostics)

// ---------------------------------------------------------------- double-double
struct dd {
  double hi, lo;
};

inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

inline void fast_two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  e = b - (s - a);
}

inline dd to_dd(quad x) {
  dd r;
  r.hi = (double)x;
  r.lo = (double)(x - (quad)r.hi);
  return r;
}

inline quad to_quad(dd x) { return (quad)x.hi + (quad)x.lo; }

// Accumulate a * f into (sh, sl).  All terms are non-negative, so the
// unnormalised low word only collects rounding errors and stays tiny; the
// pair is normalised once per output element.
inline void madd(double& sh, double& sl, double ah, double al, double fh, double fl) {
  double ph = ah * fh;
  double pl = std::fma(ah, fh, -ph);
  pl = std::fma(ah, fl, pl);
  pl = std::fma(al, fh, pl);
  double s, e;
  two_sum(sh, ph, s, e);
  sh = s;
  sl += e + pl;
}

// ---------------------------------------------------------------- problem setup
struct Setup {
  long n;
  double d;
  long k, m;
  quad nd, h, g;           // n d, h = k - n d, g = 1 - h
  std::vector<quad> F;     // F[l] = 1/l!, l = 0..m
  std::vector<quad> C0;    // first column H[i][0], i = 0..m-1 (corner last)
  std::vector<quad> R;     // last row H[m-1][j], j = 0..m-1 (corner first)
};

// m >= 1; entries by the formulas, with 1 - h^p and the corner written as
// sums of non-negative terms so that no cancellation occurs for h near 1.
void build(Setup& S) {
  const long n = S.n, m = S.m;
  S.F.assign(m + 1, 0);
  S.F[0] = 1;
  for (long l = 1; l <= m; l++) S.F[l] = S.F[l - 1] / (quad)l;
  // one_minus[p] = 1 - h^p, by 1 - h^{p+1} = (1 - h^p) + g h^p
  std::vector<quad> hp(m + 1), om(m + 1);
  hp[0] = 1;
  om[0] = 0;
  for (long p = 1; p <= m; p++) {
    om[p] = om[p - 1] + S.g * hp[p - 1];
    hp[p] = hp[p - 1] * S.h;
  }
  // corner numerator 1 - 2 h^m + max(0, 2h - 1)^m
  quad corner;
  if (S.h * 2 <= 1) {
    corner = 1 - 2 * hp[m];
  } else {
    // = g * sum_{q=0}^{m-1} h^q (1 - (1 - 2g)^{m-1-q}), all terms >= 0
    const quad r = 1 - 2 * S.g;
    std::vector<quad> c(m);  // c[s] = 1 - r^s
    quad rp = 1;
    c[0] = 0;
    for (long s = 1; s < m; s++) {
      c[s] = c[s - 1] + 2 * S.g * rp;
      rp *= r;
    }
    quad acc = 0;
    for (long q = 0; q < m; q++) acc += hp[q] * c[m - 1 - q];
    corner = S.g * acc;
  }
  corner *= S.F[m];
  S.C0.assign(m, 0);
  S.R.assign(m, 0);
  for (long i = 0; i + 1 < m; i++) S.C0[i] = om[i + 1] * S.F[i + 1];
  for (long j = 1; j < m; j++) S.R[j] = om[m - j] * S.F[m - j];
  S.C0[m - 1] = corner;
  S.R[0] = corner;
  (void)n;
}

// log2-scaled result: value = mant * 2^ex
struct Scaled {
  quad mant;
  long ex;
};

// n!/n^n as mant * 2^ex, by a running product
Scaled factorial_ratio(long n) {
  Scaled c{1, 0};
  const quad qn = (quad)n;
  for (long t = 1; t <= n; t++) {
    c.mant *= (quad)t / qn;
    if (c.mant < 0x1p-1000Q) {
      c.mant = scalbnq(c.mant, 1000);
      c.ex -= 1000;
    }
  }
  return c;
}

int pick_shift(double mx) {
  if (!(mx > 0)) return 0;
  int e = std::ilogb(mx);
  return (e > 100 || e < -100) ? -e : 0;
}

// ---------------------------------------------------------------- double-double recurrence
// Returns (H^n)[k-1][k-1] as mant * 2^ex.
Scaled run_dd(const Setup& S, int nthreads) {
  const long m = S.m, k = S.k, n = S.n;
  // 1/l! below DBL_MIN contributes less than 2^-1022 of the largest element
  long L = 1;
  while (L + 1 < m && L < g_lmax && (double)S.F[L + 1] >= DBL_MIN) L++;
  std::vector<double> Fh(L + 1), Fl(L + 1);
  for (long l = 0; l <= L; l++) {
    dd f = to_dd(S.F[l]);
    Fh[l] = f.hi;
    Fl[l] = f.lo;
  }
  long L0 = 0;  // first column, i = 0..m-2
  while (L0 + 1 < m - 1 && L0 + 1 < g_lmax && (double)S.C0[L0 + 1] >= DBL_MIN) L0++;
  std::vector<double> C0h(m), C0l(m), Rh(m), Rl(m);
  for (long i = 0; i < m; i++) {
    dd c = to_dd(S.C0[i]);
    C0h[i] = c.hi;
    C0l[i] = c.lo;
    dd r = to_dd(S.R[i]);
    Rh[i] = r.hi;
    Rl[i] = r.lo;
  }
  const dd corner = to_dd(S.C0[m - 1]);
  const dd gdd = to_dd(S.g);
  // Buffers hold v[0..m-2] followed by zero padding for the convolution;
  // v[m-1] is kept apart.
  const long len = (m - 1) + L + 8;
  std::vector<double> ah(len, 0.0), al(len, 0.0), bh(len, 0.0), bl(len, 0.0);
  double lasth = 0, lastl = 0;
  ah[k - 1] = 1.0;
  long ex = 0;
  std::vector<double> maxes(2 * 64 * 8, 0.0);  // [parity][thread], padded
  if (nthreads > 64) nthreads = 64;
  maxes[0] = 1.0;
  double* A_h = ah.data();
  double* A_l = al.data();
  double* B_h = bh.data();
  double* B_l = bl.data();
  double* last_h = &lasth;
  double* last_l = &lastl;
  double new_last_h = 0, new_last_l = 0;

#pragma omp parallel num_threads(nthreads)
  {
    const int tid = omp_get_thread_num();
    const int nt = omp_get_num_threads();
    // static partition of j = 1..m-2
    const long J = m - 2;
    const long j_lo = 1 + (J * tid) / nt;
    const long j_hi = 1 + (J * (tid + 1)) / nt;  // exclusive
    double* a_h = A_h;
    double* a_l = A_l;
    double* b_h = B_h;
    double* b_l = B_l;
    const int BS = 32;
    double acc_h[BS], acc_l[BS];
    for (long t = 1; t <= n; t++) {
      const int par = t & 1;
      // shift chosen from the previous step's maxima (same for all threads)
      double mx = 0;
      for (int q = 0; q < nt; q++) mx = std::fmax(mx, maxes[(par ^ 1) * 512 + q * 8]);
      const int sh = pick_shift(mx);
      const double scale = std::ldexp(1.0, sh);
      const double vlh = *last_h, vll = *last_l;
      double lmax = 0;
      for (long j0 = j_lo; j0 < j_hi; j0 += BS) {
        const int nb = (int)std::min<long>(BS, j_hi - j0);
        for (int q = 0; q < nb; q++) {
          acc_h[q] = a_h[j0 + q - 1];  // superdiagonal
          acc_l[q] = 0;
        }
        for (long l = 1; l <= L; l++) {
          const double fh = Fh[l], fl = Fl[l];
          const double* xh = a_h + j0 + l - 1;
          const double* xl = a_l + j0 + l - 1;
#pragma omp simd
          for (int q = 0; q < nb; q++) madd(acc_h[q], acc_l[q], xh[q], xl[q], fh, fl);
        }
        for (int q = 0; q < nb; q++) {
          const long j = j0 + q;
          double sh_, sl_ = acc_l[q] + a_l[j - 1];
          if (Rh[j] != 0) madd(acc_h[q], sl_, vlh, vll, Rh[j], Rl[j]);
          double s, e;
          fast_two_sum(acc_h[q], sl_, s, e);
          sh_ = s * scale;
          b_h[j] = sh_;
          b_l[j] = e * scale;
          lmax = std::fmax(lmax, sh_);
        }
      }
      if (tid == 0) {
        // element 0: first column; last element: v[m-2] + (1-h) v[m-1]
        double s0h = 0, s0l = 0;
        for (long i = 0; i <= L0; i++) madd(s0h, s0l, a_h[i], a_l[i], C0h[i], C0l[i]);
        madd(s0h, s0l, vlh, vll, corner.hi, corner.lo);
        double s, e;
        fast_two_sum(s0h, s0l, s, e);
        b_h[0] = s * scale;
        b_l[0] = e * scale;
        double slh = a_h[m - 2], sll = a_l[m - 2];
        madd(slh, sll, vlh, vll, gdd.hi, gdd.lo);
        fast_two_sum(slh, sll, s, e);
        lmax = std::fmax(lmax, std::fmax(b_h[0], s * scale));
        // stored after the barrier below, when nobody reads the old value
        new_last_h = s * scale;
        new_last_l = e * scale;
        ex -= sh;
      }
      maxes[par * 512 + tid * 8] = lmax;
#pragma omp barrier
      if (tid == 0) {
        *last_h = new_last_h;
        *last_l = new_last_l;
      }
      std::swap(a_h, b_h);
      std::swap(a_l, b_l);
#pragma omp barrier
    }
#pragma omp single
    {
      A_h = a_h;
      A_l = a_l;
    }
  }
  Scaled r;
  r.mant = (quad)A_h[k - 1] + (quad)A_l[k - 1];
  r.ex = ex;
  return r;
}

// ---------------------------------------------------------------- __float128 recurrence
// The same recurrence with every term kept (1/l! does not underflow here
// for the m of interest); used to check the double-double evaluator.
Scaled run_quad(const Setup& S, int nthreads) {
  const long m = S.m, k = S.k, n = S.n;
  std::vector<quad> a(m, 0), b(m, 0);
  a[k - 1] = 1;
  long ex = 0;
#pragma omp parallel num_threads(nthreads)
  {
    for (long t = 1; t <= n; t++) {
#pragma omp for schedule(static)
      for (long j = 0; j < m; j++) {
        quad s;
        if (j == 0) {
          s = 0;
          for (long i = 0; i < m - 1 && i < g_lmax; i++) s += S.C0[i] * a[i];
          s += S.C0[m - 1] * a[m - 1];
        } else if (j == m - 1) {
          s = a[m - 2] + S.g * a[m - 1];
        } else {
          s = a[j - 1];
          const long iend = std::min(m - 1, j + g_lmax);
          for (long i = j; i < iend; i++) s += a[i] * S.F[i - j + 1];
          s += S.R[j] * a[m - 1];
        }
        b[j] = s;
      }
#pragma omp single
      {
        quad mx = 0;
        for (long j = 0; j < m; j++)
          if (b[j] > mx) mx = b[j];
        int e = ilogbq(mx);
        if (e > 1000 || e < -1000) {
          for (long j = 0; j < m; j++) b[j] = scalbnq(b[j], -e);
          ex += e;
        }
        a.swap(b);
      }
    }
  }
  return Scaled{a[k - 1], ex};
}

// ---------------------------------------------------------------- one-sided sum
// P(D_n^+ >= d) = d sum_{j=0}^{floor(n(1-d))} C(n,j) (1-d-j/n)^(n-j) (d+j/n)^(j-1)
quad pplus(long n, quad nd, int nthreads) {
  const quad qn = (quad)n;
  if (nd <= 0) return 1;
  if (nd >= qn) return 0;
  const quad lgn = lgammaq(qn + 1);
  const quad lnn = (quad)(n - 1) * logq(qn);
  // j runs while n - nd - j > 0
  long J = (long)floorq(qn - nd);
  if ((quad)J == qn - nd) J--;
  // fixed chunks summed in order: the result does not depend on the threads
  const int NC = 256;
  std::vector<quad> part(NC, 0);
#pragma omp parallel for schedule(dynamic) num_threads(nthreads)
  for (int c = 0; c < NC; c++) {
    const long j0 = (J + 1) * c / NC, j1 = (J + 1) * (c + 1) / NC;
    quad s = 0;
    for (long j = j0; j < j1; j++) {
      const quad u = qn - nd - (quad)j;  // n(1 - d - j/n) > 0
      const quad w = nd + (quad)j;       // n(d + j/n)
      const quad lc = lgn - lgammaq((quad)j + 1) - lgammaq(qn - (quad)j + 1);
      // (u/n)^(n-j) (w/n)^(j-1) = u^(n-j) w^(j-1) / n^(n-1)
      s += expq(lc + (quad)(n - j) * logq(u) + (quad)(j - 1) * logq(w) - lnn);
    }
    part[c] = s;
  }
  quad s = 0;
  for (int c = 0; c < NC; c++) s += part[c];
  return (nd / qn) * s;
}

void print_q(FILE* f, quad x) {
  char buf[128];
  quadmath_snprintf(buf, sizeof buf, "%.31Qe", x);
  fputs(buf, f);
}

}  // namespace

int main(int argc, char** argv) {
  bool use_quad = false, plus_only = false;
  int nthreads = 1;
  int a = 1;
  while (a < argc && argv[a][0] == '-' && argv[a][1] != 0 && !std::isdigit((unsigned char)argv[a][1])) {
    if (!std::strcmp(argv[a], "-q")) {
      use_quad = true;
      a++;
    } else if (!std::strcmp(argv[a], "-p")) {
      plus_only = true;
      a++;
    } else if (!std::strcmp(argv[a], "-L") && a + 1 < argc) {
      g_lmax = std::atol(argv[a + 1]);
      a += 2;
    } else if (!std::strcmp(argv[a], "-t") && a + 1 < argc) {
      nthreads = std::atoi(argv[a + 1]);
      a += 2;
    } else {
      std::fprintf(stderr, "usage: ksref [-q] [-p] [-t threads] n d [n d ...]\n");
      return 2;
    }
  }
  if ((argc - a) < 2 || (argc - a) % 2) {
    std::fprintf(stderr, "usage: ksref [-q] [-p] [-t threads] n d [n d ...]\n");
    return 2;
  }
  if (nthreads < 1) nthreads = 1;
  for (; a + 1 < argc; a += 2) {
    char* end;
    const long n = std::strtol(argv[a], &end, 10);
    if (*end || n < 1) {
      std::fprintf(stderr, "bad n: %s\n", argv[a]);
      return 2;
    }
    errno = 0;
    const double d = std::strtod(argv[a + 1], &end);
    if (*end || errno || !(d >= 0)) {
      std::fprintf(stderr, "bad d: %s\n", argv[a + 1]);
      return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    Setup S;
    S.n = n;
    S.d = d;
    // n < 2^53 and d a double: the product is exact in 113 bits
    S.nd = (quad)n * (quad)d;
    quad P;
    if (plus_only) {
      P = nanq("");
    } else if (S.nd >= (quad)n) {
      P = 1;
    } else {
      S.k = (long)floorq(S.nd) + 1;
      S.m = 2 * S.k - 1;
      S.h = (quad)S.k - S.nd;
      S.g = S.nd - (quad)(S.k - 1);
      build(S);
      Scaled c = factorial_ratio(n);
      if (S.m == 1) {
        // H is the 1x1 corner
        Scaled r{1, 0};
        for (long t = 0; t < n; t++) {
          r.mant *= S.C0[0];
          if (r.mant != 0 && r.mant < 0x1p-1000Q) {
            r.mant = scalbnq(r.mant, 1000);
            r.ex -= 1000;
          }
        }
        P = scalbnq(r.mant * c.mant, (int)(r.ex + c.ex));
      } else {
        Scaled r = use_quad ? run_quad(S, nthreads) : run_dd(S, nthreads);
        P = scalbnq(r.mant * c.mant, (int)(r.ex + c.ex));
      }
    }
    const quad Q = 1 - P;
    auto t1 = std::chrono::steady_clock::now();
    const quad Pp = pplus(n, S.nd, nthreads);
    auto t2 = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    const double secs_plus = std::chrono::duration<double>(t2 - t1).count();
    std::printf("%ld %.17g ", n, d);
    print_q(stdout, P);
    std::putchar(' ');
    print_q(stdout, Q);
    std::putchar(' ');
    print_q(stdout, Pp);
    std::printf(" %.3f %.3f\n", secs, secs_plus);
    std::fflush(stdout);
  }
  return 0;
}
