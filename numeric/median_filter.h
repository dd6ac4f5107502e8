// Running median over a float series.
#ifndef VATIX_NUMERIC_MEDIAN_FILTER_H
#define VATIX_NUMERIC_MEDIAN_FILTER_H

// n inputs x, window w, stride s; writes the outputs to y and returns their
// count.
//   w >= 2: output k is the median of inputs k*s .. k*s+w-1 (for even w the
//           upper of the two middle values); (n-w)/s+1 outputs when n >= w,
//           none otherwise.
//   w == 1: output k is input k*s; n/s outputs. x and y may be the same
//           array only here with s == 1 (nothing is copied then).
//   w < 1 or s < 1: no outputs, after a debug-log line.
// A value that compares unequal to itself (not a number) cannot be removed
// from the sorted window again: the filter logs the failed removal and goes
// on with the window one element longer, at most two elements longer; past
// that it drops one such value from the window instead. -1 when the
// sorted window cannot be allocated (nothing written to y).
int median_filter(int n, const float* x, int w, int s, float* y);

// Centred running median: output k is the median of the inputs within
// w/2 before and (w-1)/2 after input k*s, the window cut at both ends of the
// series (so it grows from half a window at the start and shrinks at the
// end). Returns the number of outputs, (n+s-1)/s; 0 for n < 1, w < 1 or s < 1;
// -1 when the sorted window cannot be allocated.
int median_filter_with_border_effects(int n, const float* x, int w, int s, float* y);

#endif
