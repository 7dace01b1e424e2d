"""The expansion of P(sqrt(n) D_n < x) in high precision (mpmath): the theta
form's sums and the known terms K0..K3, shared by the fitting scripts."""
import mpmath as mp

mp.mp.dps = 50

def sums(x, jmax=6, N=None):
    """S_{2j} = sum_{k>=0} (pi^2 (k+1/2)^2)^j e_k and T_{2j} = sum_{k>=1}
    (pi^2 k^2)^j f_k, j = 0..jmax, as lists."""
    x = mp.mpf(x)
    if N is None:
        N = int(8 * x + 12)
    S = [mp.mpf(0)] * (jmax + 1)
    T = [mp.mpf(0)] * (jmax + 1)
    for k in range(N):
        c = (mp.pi * (k + mp.mpf(1) / 2)) ** 2
        e = mp.exp(-c / (2 * x * x))
        d = (mp.pi * (k + 1)) ** 2
        f = mp.exp(-d / (2 * x * x))
        for j in range(jmax + 1):
            S[j] += c ** j * e
            T[j] += d ** j * f
    return S, T

class _R2:
    # sqrt(2 pi) at the working precision of the moment
    def __rmul__(self, v): return v * mp.sqrt(2 * mp.pi)
    def __mul__(self, v): return v * mp.sqrt(2 * mp.pi)
    def __truediv__(self, v): return mp.sqrt(2 * mp.pi) / v
R2 = _R2()

def known_upper(x):
    """Q_0..Q_3 of the Jacobi form (Q = 1 - P, Q_j = -K_j for j >= 1)."""
    x = mp.mpf(x)
    Q = [mp.mpf(0)] * 4
    for m in range(1, 12):
        g = mp.exp(-2 * m * m * x * x); s = 1 if m % 2 else -1
        Q[0] += 2 * s * g
        Q[1] += 2 * s * (-2 * m * m * x / 3) * g
        Q[2] += 2 * (s * (-4 * m ** 4 * x ** 4 / 9 + 2 * m ** 4 * x ** 2 / 9 + 5 * m * m * x * x / 9
                          - mp.mpf(m * m) / 18 + mp.mpf(1) / 36) - (m * m * x * x / 9 - mp.mpf(1) / 36)) * g
        Q[3] += 2 * (s * (8 * m ** 6 * x ** 5 / 27 - 4 * m ** 6 * x ** 3 / 81 - 238 * m ** 4 * x ** 3 / 405
                          + m ** 4 * x / 27 + 29 * m * m * x / 270) - (m * m * x / 18 - 2 * m ** 4 * x ** 3 / 27)) * g
    return Q

def known(x, S=None, T=None):
    x = mp.mpf(x)
    if S is None:
        S, T = sums(x)
    r = mp.sqrt(2 * mp.pi)
    x2 = x * x
    K0 = r / x * S[0]
    K1 = r / (6 * x ** 4) * (S[1] - x2 * S[0])
    K2 = (r / (72 * x ** 7) * ((6 * x ** 6 + 2 * x ** 4) * S[0] + (2 * x ** 4 - 5 * x2) * S[1]
                                 + (1 - 2 * x2) * S[2]) - r / (36 * x ** 3) * T[1])
    K3 = (r / (6480 * x ** 10) * ((5 - 30 * x2) * S[3] + (212 * x ** 4 - 60 * x2) * S[2]
                                   + (135 * x ** 4 - 96 * x ** 6) * S[1]
                                   - (30 * x ** 6 + 90 * x ** 8) * S[0])
          + r / (216 * x ** 6) * (3 * x2 * T[1] - T[2]))
    return [K0, K1, K2, K3]
