// The kernel module the OpenCL device tests build in every context: the
// set's first kernel (events come from it) and one kernel to check results.
__kernel void dummyGPUC(__global int* unused) {}

__kernel void scaleAdd(__global float* data, const float factor, const float offset, const int count,
                       const int first) {
  const int i = (int)get_global_id(0);
  if (i < count) data[first + i] = data[first + i] * factor + offset;
}
