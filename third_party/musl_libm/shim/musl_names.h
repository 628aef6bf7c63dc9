/* Included ahead of every musl source (compiler option -include).
 *
 * The system's own headers come first, under their own names; then musl's
 * functions and tables are renamed with the prefix musl_, so that they never
 * stand in for the C runtime's functions of the same names nor collide with
 * them, and "hidden" (which musl takes from its internal features.h) is
 * defined. */
#ifndef MUSL_NAMES_H
#define MUSL_NAMES_H

#include <float.h>
#include <math.h>
#include <stdint.h>

#if defined(__ELF__)
#define hidden __attribute__((__visibility__("hidden")))
#else
#define hidden
#endif

#define acos musl_acos
#define atan musl_atan
#define atan2 musl_atan2
#define cos musl_cos
#define fabs musl_fabs
#define floor musl_floor
#define log musl_log
#define scalbn musl_scalbn
#define sin musl_sin
#define sqrt musl_sqrt
#define tan musl_tan

#define __cos musl___cos
#define __log_data musl___log_data
#define __math_divzero musl___math_divzero
#define __math_invalid musl___math_invalid
#define __rem_pio2 musl___rem_pio2
#define __rem_pio2_large musl___rem_pio2_large
#define __rsqrt_tab musl___rsqrt_tab
#define __sin musl___sin
#define __tan musl___tan

/* The system's math.h declared these under their own names only. */
double acos(double);
double atan(double);
double atan2(double, double);
double cos(double);
double fabs(double);
double floor(double);
double log(double);
double scalbn(double, int);
double sin(double);
double sqrt(double);
double tan(double);

#endif
