/* Sine, cosine, tangent, arc tangent, arc cosine, natural logarithm and
 * square root from musl's portable C, under the prefix musl_: the same
 * arithmetic, and so the same bits, wherever they are compiled as
 * CMakeLists.txt here compiles them. */
#ifndef MUSL_LIBM_H
#define MUSL_LIBM_H

#ifdef __cplusplus
extern "C" {
#endif

double musl_sin(double x);
double musl_cos(double x);
double musl_tan(double x);
double musl_atan(double x);
double musl_atan2(double y, double x);
double musl_acos(double x);
double musl_log(double x);
double musl_sqrt(double x);

#ifdef __cplusplus
}
#endif

#endif
