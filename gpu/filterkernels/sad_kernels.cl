/* The block-matching kernel set: 8 kernels in kernel order, for CUDA and
 * OpenCL (kernel_dialect.h), each the device form of one step of the
 * processor block-matching filter (engine/filter/blockmatch).
 *
 * A buffer parameter is a pair, the buffer and the element index of its first
 * element (counted in the parameter's element type); positions are formed in
 * 64 bits. Plane parameters point at the first inner sample of a padded plane
 * whose border holds at least B/4 samples; row strides are in elements.
 *
 * Block geometry of a round (B the block size, s = B / 2, m = B / 4): block
 * (i, j) of the nbx x nby grid starts at (min(i s, w - s) - m, min(j s, h - s)
 * - m). A displaced block is usable while its start stays inside
 * [-m, size + m - B]; the SAD of one that leaves it is the invalid value
 * 0xFFFFFFFF. Candidate lists: 32 int32 entries per block for dx, the same
 * for dy. Per-block kernels run one work group per block, the group index
 * (x, y) being the block (i, j).
 *
 * Selections reproduce the processor's ties: the k-th smallest or largest
 * value is found by bisection over the values, the lists are filled in
 * table order. */
#include "kernel_dialect.h"

#define VV_INVALID_SAD 0xFFFFFFFFu
#define VV_LIST_ENTRIES 32
#define VV_TABLE_CAPACITY 896
#define VV_SECTOR_LIST 136
#define VV_MAX_SECTORS 16
#define VV_PASS_OFFSET_INTS 7680 /* 30720 bytes: dx [3][5][8][32], then dy */

#ifdef __CUDACC__
__constant__ int sadPassOffsets[VV_PASS_OFFSET_INTS];
__constant__ int sadSectorCounts[32];
#define VV_PASS_TABLE_PARAMETER
#define VV_SECTOR_TABLE_PARAMETER
#else
#define VV_PASS_TABLE_PARAMETER , __constant int* sadPassOffsets
#define VV_SECTOR_TABLE_PARAMETER , __constant int* sadSectorCounts
#endif

typedef unsigned int vv_uint;

/* Pointers to work-group memory as function parameters. */
#ifdef __CUDACC__
#define VV_LOCAL_PTR
#else
#define VV_LOCAL_PTR __local
#endif

#define VV_IN(type, name) VV_GLOBAL const type *name##Base, vv_int64 name##Offset
#define VV_OUT(type, name) VV_GLOBAL type *name##Base, vv_int64 name##Offset
#define VV_AT(name, i) name##Base[name##Offset + (i)]

VV_INLINE vv_int64 vvAnchor(vv_int64 i, vv_int64 s, vv_int64 size) { return i * s < size - s ? i * s : size - s; }

/* The linear index of the calling group and the group count. */
VV_INLINE vv_int64 vvGroupIndex(void) { return VV_GROUP_ID(1) * VV_GROUP_COUNT(0) + VV_GROUP_ID(0); }

/* The smallest valid value v with at least `rank` valid values <= v (rank
 * >= 1, at most the number of valid values), by bisection over the values. */
VV_INLINE vv_uint vvSelectSmallest(VV_LOCAL_PTR const vv_uint* values, int n, int rank) {
  vv_uint lo = 0, hi = VV_INVALID_SAD - 1u;
  while (lo < hi) {
    const vv_uint mid = lo + (hi - lo) / 2u;
    int c = 0;
    for (int k = 0; k < n; ++k) c += values[k] != VV_INVALID_SAD && values[k] <= mid;
    if (c >= rank)
      hi = mid;
    else
      lo = mid + 1u;
  }
  return lo;
}

/* The largest value v with at least `rank` valid values >= v. */
VV_INLINE vv_uint vvSelectLargest(VV_LOCAL_PTR const vv_uint* values, int n, int rank) {
  vv_uint lo = 0, hi = VV_INVALID_SAD - 1u;
  while (lo < hi) {
    const vv_uint mid = hi - (hi - lo) / 2u;
    int c = 0;
    for (int k = 0; k < n; ++k) c += values[k] != VV_INVALID_SAD && values[k] >= mid;
    if (c >= rank)
      lo = mid;
    else
      hi = mid - 1u;
  }
  return lo;
}

/* ---- 0: mean of a plane at one pass's offsets, by the processor's regions */

VV_KERNEL sadKernel0(VV_IN(float, src), int w, int h, int pass, int count, int offsetIndex,
                     VV_OUT(float, dst) VV_LEAF_PARAMETERS VV_PASS_TABLE_PARAMETER) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_INT(pass); VV_LEAF_INT(count);
  VV_LEAF_INT(offsetIndex); VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_READY;
  const vv_int64 x = VV_GLOBAL_ID(0);
  const vv_int64 y = VV_GLOBAL_ID(1);
  (void)pass;
  if (x >= w || y >= h) return;
  const int reach = 24;
  const int lastRowsBegin = h - reach > reach ? h - reach : reach;
  const int leftEnd = w < reach ? w : reach;
  const int rightBegin = w - reach > reach ? w - reach : reach;
  VV_GLOBAL float* out = &VV_AT(dst, y * (vv_int64)w + x);
  float sum = 0.0f;
  int used = 0;
  if (x >= leftEnd && x < rightBegin) {
    /* inner columns: whole-row sums, the first and last rows test rows only */
    const int inner = y >= reach && y < lastRowsBegin;
    const int testLow = y < reach;
    for (int k = 0; k < count; ++k) {
      const int dx = sadPassOffsets[offsetIndex + k];
      const int dy = sadPassOffsets[offsetIndex + 3840 + k];
      const vv_int64 yy = y + dy;
      if (!inner && ((testLow && yy < 0) || yy >= h)) continue;
      sum = sum + VV_AT(src, yy * (vv_int64)w + x + dx);
      ++used;
    }
    if (inner)
      *out = sum * (1.0f / (float)count);
    else
      *out = used > 0 ? sum * (1.0f / (float)used) : 0.0f;
    return;
  }
  /* edge columns: every sample tested (the right ones not against 0) */
  const int testLeft = x < leftEnd;
  for (int k = 0; k < count; ++k) {
    const vv_int64 xx = x + sadPassOffsets[offsetIndex + k];
    const vv_int64 yy = y + sadPassOffsets[offsetIndex + 3840 + k];
    if (yy < 0 || yy >= h || (testLeft && xx < 0) || xx >= w) continue;
    sum += VV_AT(src, yy * (vv_int64)w + xx);
    ++used;
  }
  *out = used > 0 ? sum / (float)used : 0.0f;
}

/* ---- 1 and 2: SADs of every block against every offset of a list */

VV_INLINE void vvBlockSads(VV_GLOBAL const vv_uchar* planeBase, vv_int64 planeOffset, int w, int h, int stride, int B,
                           int count, VV_GLOBAL const int* offsetsBase, vv_int64 offsetsOffset,
                           VV_GLOBAL vv_uint* outBase, vv_int64 outOffset, VV_LOCAL_PTR vv_uchar* reference) {
  const int l = VV_LOCAL_ID(0), L = VV_LOCAL_SIZE(0);
  const vv_int64 s = B / 2, m = B / 4;
  const vv_int64 x0 = vvAnchor(VV_GROUP_ID(0), s, w) - m;
  const vv_int64 y0 = vvAnchor(VV_GROUP_ID(1), s, h) - m;
  const vv_int64 hiX = w + m - B, hiY = h + m - B;
  VV_GLOBAL const vv_uchar* ref = planeBase + planeOffset + y0 * stride + x0;
  for (int k = l; k < B * B; k += L) reference[k] = ref[(k / B) * (vv_int64)stride + k % B];
  VV_BARRIER();
  VV_GLOBAL vv_uint* out = outBase + outOffset + vvGroupIndex() * VV_TABLE_CAPACITY;
  for (int k = l; k < count; k += L) {
    const int dx = VV_AT(offsets, k), dy = VV_AT(offsets, VV_TABLE_CAPACITY + k);
    const vv_int64 x = x0 + dx, y = y0 + dy;
    if (x < -m || x > hiX || y < -m || y > hiY) {
      out[k] = VV_INVALID_SAD;
      continue;
    }
    VV_GLOBAL const vv_uchar* moved = ref + dy * (vv_int64)stride + dx;
    vv_uint sum = 0;
    for (int r = 0; r < B; ++r) {
      VV_GLOBAL const vv_uchar* row = moved + r * (vv_int64)stride;
      VV_LOCAL_PTR const vv_uchar* own = reference + r * B;
      for (int c = 0; c < B; ++c) {
        const int d = (int)row[c] - (int)own[c];
        sum += (vv_uint)(d < 0 ? -d : d);
      }
    }
    out[k] = sum;
  }
}

VV_KERNEL sadKernel1(VV_IN(vv_uchar, plane), int w, int h, int stride, int B, int count, VV_IN(int, offsets),
                     VV_OUT(vv_uint, out) VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(planeBase, planeOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_INT(stride); VV_LEAF_INT(B);
  VV_LEAF_INT(count); VV_LEAF_BUFFER(offsetsBase, offsetsOffset); VV_LEAF_BUFFER(outBase, outOffset); VV_LEAF_READY;
  VV_LOCAL vv_uchar reference[32 * 32];
  vvBlockSads(planeBase, planeOffset, w, h, stride, B, count, offsetsBase, offsetsOffset, outBase, outOffset,
              reference);
}

VV_KERNEL sadKernel2(VV_IN(vv_uchar, plane), int w, int h, int stride, int B, int count, VV_IN(int, offsets),
                     VV_OUT(vv_uint, out) VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(planeBase, planeOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_INT(stride); VV_LEAF_INT(B);
  VV_LEAF_INT(count); VV_LEAF_BUFFER(offsetsBase, offsetsOffset); VV_LEAF_BUFFER(outBase, outOffset); VV_LEAF_READY;
  VV_LOCAL vv_uchar reference[32 * 32];
  vvBlockSads(planeBase, planeOffset, w, h, stride, B, count, offsetsBase, offsetsOffset, outBase, outOffset,
              reference);
}

/* ---- 3: the K best offsets of the ring list per block, (0, 0) after them,
 * the sum of their SADs and the sum of the M largest valid SADs */

VV_KERNEL sadKernel3(VV_IN(vv_uint, sads), int K, int M, int count, int listPow2, VV_IN(int, offsets),
                     VV_OUT(int, dxOut), VV_OUT(int, dyOut), VV_OUT(vv_uint, sumBest),
                     VV_OUT(vv_uint, sumWorst) VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(sadsBase, sadsOffset); VV_LEAF_INT(K); VV_LEAF_INT(M); VV_LEAF_INT(count); VV_LEAF_INT(listPow2);
  VV_LEAF_BUFFER(offsetsBase, offsetsOffset); VV_LEAF_BUFFER(dxOutBase, dxOutOffset);
  VV_LEAF_BUFFER(dyOutBase, dyOutOffset); VV_LEAF_BUFFER(sumBestBase, sumBestOffset);
  VV_LEAF_BUFFER(sumWorstBase, sumWorstOffset); VV_LEAF_READY;
  VV_LOCAL vv_uint values[VV_TABLE_CAPACITY];
  const int l = VV_LOCAL_ID(0), L = VV_LOCAL_SIZE(0);
  const vv_int64 b = vvGroupIndex();
  (void)listPow2;
  const int n = count < VV_TABLE_CAPACITY ? count : VV_TABLE_CAPACITY;
  VV_GLOBAL const vv_uint* in = sadsBase + sadsOffset + b * VV_TABLE_CAPACITY;
  for (int k = l; k < n; k += L) values[k] = in[k];
  VV_BARRIER();
  /* the group loads the values; the first work item selects */
  if (l != 0) return;
  int valid = 0;
  for (int k = 0; k < n; ++k) valid += values[k] != VV_INVALID_SAD;
  const int all = valid < K;
  vv_uint g = VV_INVALID_SAD, f = 0;
  if (valid > 0 && K > 0 && !all) g = vvSelectSmallest(values, n, K);
  if (valid > 0 && M > 0) f = vvSelectLargest(values, n, M < valid ? M : valid);
  VV_GLOBAL int* dx = dxOutBase + dxOutOffset + b * VV_LIST_ENTRIES;
  VV_GLOBAL int* dy = dyOutBase + dyOutOffset + b * VV_LIST_ENTRIES;
  vv_uint best = 0, worst = 0;
  int listed = 0;
  if (valid > 0 && K > 0) {
    for (int k = 0; k < n; ++k) {
      const vv_uint v = values[k];
      if ((all ? v != VV_INVALID_SAD : v < g) && listed < VV_LIST_ENTRIES - 1) {
        best += v;
        dx[listed] = VV_AT(offsets, k);
        dy[listed] = VV_AT(offsets, VV_TABLE_CAPACITY + k);
        ++listed;
      }
    }
    if (!all)
      for (int k = 0; k < n && listed < K; ++k)
        if (values[k] == g) {
          best += g;
          dx[listed] = VV_AT(offsets, k);
          dy[listed] = VV_AT(offsets, VV_TABLE_CAPACITY + k);
          ++listed;
        }
  }
  for (; listed <= K && listed < VV_LIST_ENTRIES; ++listed) dx[listed] = dy[listed] = 0;
  if (valid > 0 && M > 0) {
    int counted = 0;
    for (int k = 0; k < n; ++k) {
      const vv_uint v = values[k];
      if (v != VV_INVALID_SAD && v > f) {
        worst += v;
        ++counted;
      }
    }
    for (int k = 0; k < n && counted < M; ++k)
      if (values[k] == f) {
        worst += f;
        ++counted;
      }
  }
  VV_AT(sumBest, b) = best;
  VV_AT(sumWorst, b) = worst;
}

/* ---- 4: the block's best direction sector and its K1 - 1 best offsets,
 * (0, 0) after them; direction -1 and a list of (0, 0) when no sector holds
 * twice the needed valid offsets */

VV_KERNEL sadKernel4(VV_IN(vv_uint, sads), int searchTable, int sectorCount, int need, int maxSectorPow2,
                     VV_IN(int, offsets), VV_IN(int, sectorLists), VV_OUT(int, dxOut), VV_OUT(int, dyOut),
                     VV_OUT(int, directionOut) VV_LEAF_PARAMETERS VV_SECTOR_TABLE_PARAMETER) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(sadsBase, sadsOffset); VV_LEAF_INT(searchTable); VV_LEAF_INT(sectorCount); VV_LEAF_INT(need);
  VV_LEAF_INT(maxSectorPow2); VV_LEAF_BUFFER(offsetsBase, offsetsOffset);
  VV_LEAF_BUFFER(sectorListsBase, sectorListsOffset); VV_LEAF_BUFFER(dxOutBase, dxOutOffset);
  VV_LEAF_BUFFER(dyOutBase, dyOutOffset); VV_LEAF_BUFFER(directionOutBase, directionOutOffset); VV_LEAF_READY;
  VV_LOCAL vv_uint values[VV_TABLE_CAPACITY];
  VV_LOCAL vv_uint costs[VV_MAX_SECTORS];
  VV_LOCAL vv_uint thetas[VV_MAX_SECTORS];
  VV_LOCAL int usable[VV_MAX_SECTORS];
  const int l = VV_LOCAL_ID(0), L = VV_LOCAL_SIZE(0);
  const vv_int64 b = vvGroupIndex();
  (void)maxSectorPow2;
  const int sectors = sectorCount < VV_MAX_SECTORS ? sectorCount : VV_MAX_SECTORS;
  VV_GLOBAL const vv_uint* in = sadsBase + sadsOffset + b * VV_TABLE_CAPACITY;
  for (int k = l; k < VV_TABLE_CAPACITY; k += L) values[k] = in[k];
  VV_BARRIER();
  /* one work item per sector: its valid values, their (need)-th smallest
   * (theta) and the sum of the `need` smallest */
  if (l < sectors) {
    const int Ls = sadSectorCounts[searchTable * 16 + l];
    VV_GLOBAL const int* entries = sectorListsBase + sectorListsOffset + l * VV_SECTOR_LIST;
    int valid = 0;
    for (int e = 0; e < Ls; ++e) valid += values[entries[e]] != VV_INVALID_SAD;
    usable[l] = need > 0 && valid / 2 >= need;
    vv_uint theta = 0, cost = 0;
    if (usable[l]) {
      vv_uint lo = 0, hi = VV_INVALID_SAD - 1u;
      while (lo < hi) {
        const vv_uint mid = lo + (hi - lo) / 2u;
        int c = 0;
        for (int e = 0; e < Ls; ++e) {
          const vv_uint v = values[entries[e]];
          c += v != VV_INVALID_SAD && v <= mid;
        }
        if (c >= need)
          hi = mid;
        else
          lo = mid + 1u;
      }
      theta = lo;
      vv_uint sum = 0, below = 0;
      for (int e = 0; e < Ls; ++e) {
        const vv_uint v = values[entries[e]];
        if (v != VV_INVALID_SAD && v <= theta) {
          sum += v;
          ++below;
        }
      }
      cost = sum - theta * (below - (vv_uint)need);
    }
    thetas[l] = theta;
    costs[l] = cost;
  }
  VV_BARRIER();
  if (l != 0) return;
  int bestSector = -1;
  vv_uint best = 0xFFFFFFFFu, theta = 0;
  for (int s = 0; s < sectors; ++s)
    if (usable[s] && costs[s] < best) {
      best = costs[s];
      bestSector = s;
      theta = thetas[s];
    }
  VV_GLOBAL int* dx = dxOutBase + dxOutOffset + b * VV_LIST_ENTRIES;
  VV_GLOBAL int* dy = dyOutBase + dyOutOffset + b * VV_LIST_ENTRIES;
  int written = 0;
  if (bestSector >= 0) {
    const int Ls = sadSectorCounts[searchTable * 16 + bestSector];
    VV_GLOBAL const int* entries = sectorListsBase + sectorListsOffset + bestSector * VV_SECTOR_LIST;
    for (int e = 0; e < Ls && written < need; ++e)
      if (values[entries[e]] < theta) {
        dx[written] = VV_AT(offsets, entries[e]);
        dy[written] = VV_AT(offsets, VV_TABLE_CAPACITY + entries[e]);
        ++written;
      }
    for (int e = 0; e < Ls && written < need; ++e)
      if (values[entries[e]] == theta) {
        dx[written] = VV_AT(offsets, entries[e]);
        dy[written] = VV_AT(offsets, VV_TABLE_CAPACITY + entries[e]);
        ++written;
      }
  }
  for (; written <= need && written < VV_LIST_ENTRIES; ++written) dx[written] = dy[written] = 0;
  VV_AT(directionOut, b) = bestSector;
}

/* ---- 5: match score to block fraction: 0 at t0, 1 at t1; 0 throughout when
 * t1 is not above t0; a score that is not a number counts as t0 */

VV_KERNEL sadKernel5(VV_IN(vv_uint, sumBest), VV_IN(vv_uint, sumWorst), int count, float scale, float t0, float t1,
                     VV_OUT(float, frac) VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(sumBestBase, sumBestOffset); VV_LEAF_BUFFER(sumWorstBase, sumWorstOffset); VV_LEAF_INT(count);
  VV_LEAF_FLOAT(scale); VV_LEAF_FLOAT(t0); VV_LEAF_FLOAT(t1); VV_LEAF_BUFFER(fracBase, fracOffset); VV_LEAF_READY;
  const vv_int64 id = vvGroupIndex() * VV_LOCAL_SIZE(0) + VV_LOCAL_ID(0);
  if (id >= count) return;
  if (!(t1 > t0)) {
    VV_AT(frac, id) = 0.0f;
    return;
  }
  const float score = (float)VV_AT(sumWorst, id) / ((float)VV_AT(sumBest, id) + 1e-5f) / scale;
  const float clamped = VV_FMIN(VV_FMAX(score, t0), t1);
  VV_AT(frac, id) = (clamped - t0) / (t1 - t0);
}

/* ---- 6: agreement over the 7 x 7 neighbourhood of blocks (one work item per
 * neighbour, summed by the first in row order); weight = frac max(A, D), or
 * frac when c is not positive */

VV_INLINE float vvRemapClamp(float v, float srcLo, float srcHi) {
  float scale, offset;
  if (srcHi - srcLo > 1e-5f * VV_FABS(srcHi)) {
    scale = 1.0f / (srcHi - srcLo);
    offset = 0.0f - srcLo * scale;
  } else {
    const float lo = (srcLo >= 0.0f ? 0.99999f : 1.00001f) * srcLo - 1e-5f;
    const float hi = (srcHi >= 0.0f ? 1.00001f : 0.99999f) * srcHi + 1e-5f;
    scale = 1.0f / (hi - lo);
    offset = 0.0f - lo * scale;
  }
  const float r = offset + scale * v;
  const float low = r > 0.0f ? r : 0.0f;
  return low < 1.0f ? low : 1.0f;
}

VV_KERNEL sadKernel6(VV_IN(float, frac), VV_IN(int, direction), int nbx, int nby, float c, float sectorDistanceScale,
                     float agreementLow, float agreementHigh, VV_OUT(float, weight) VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(fracBase, fracOffset); VV_LEAF_BUFFER(directionBase, directionOffset); VV_LEAF_INT(nbx);
  VV_LEAF_INT(nby); VV_LEAF_FLOAT(c); VV_LEAF_FLOAT(sectorDistanceScale); VV_LEAF_FLOAT(agreementLow);
  VV_LEAF_FLOAT(agreementHigh); VV_LEAF_BUFFER(weightBase, weightOffset); VV_LEAF_READY;
  VV_LOCAL float partF[49];
  VV_LOCAL float partD[49];
  VV_LOCAL int inside[49];
  const int u = VV_LOCAL_ID(0) - 3, v = VV_LOCAL_ID(1) - 3;
  const int slot = VV_LOCAL_ID(1) * 7 + VV_LOCAL_ID(0);
  const vv_int64 i = VV_GROUP_ID(0), j = VV_GROUP_ID(1);
  const vv_int64 b = j * nbx + i;
  const vv_int64 ii = i + u, jj = j + v;
  const int in = ii >= 0 && ii < nbx && jj >= 0 && jj < nby && !(u == 0 && v == 0);
  inside[slot] = in;
  if (in) {
    const vv_int64 nb = jj * nbx + ii;
    const float F = VV_AT(frac, nb);
    int d = VV_AT(direction, b) - VV_AT(direction, nb);
    d = d < 0 ? -d : d;
    const float distance = (float)d / sectorDistanceScale;
    partF[slot] = F;
    partD[slot] = (1.0f - VV_FMIN(1.0f, distance)) * F;
  }
  VV_BARRIER();
  if (slot != 0) return;
  const float own = VV_AT(frac, b);
  if (!(c > 0.0f)) {
    VV_AT(weight, b) = own;
    return;
  }
  float sumF = own, sumD = 0.0f;
  int n = 0;
  for (int k = 0; k < 49; ++k)
    if (inside[k]) {
      sumF += partF[k];
      sumD += partD[k];
      ++n;
    }
  const float A = sumF / (float)(n + 1);
  const float D = n > 0 ? sumD / (float)n : 0.0f; /* a lone block has no neighbours to agree */
  const float neighbours = 48.0f;
  const float a = vvRemapClamp(A, 0.5f * c, c);
  const float e = vvRemapClamp(D, agreementLow / neighbours, agreementHigh / neighbours);
  VV_AT(weight, b) = own * VV_FMAX(a, e);
}

/* ---- 7: blend: every inner sample of dst is the window-weighted sum of the
 * K candidates of the blocks covering it, each times its block weight (1
 * without weights), over K times the sum of the windows covering it. One
 * work item per sample of cell (i, j); src's border mirrored by B/4. */

VV_KERNEL sadKernel7(VV_OUT(float, dst), int w, int h, int stride, int B, int K, VV_IN(float, weights),
                     VV_IN(int, dxList), VV_IN(int, dyList), VV_IN(float, window),
                     VV_IN(float, src) VV_LEAF_PARAMETERS) {
  VV_LEAF_ENTRY;
  VV_LEAF_BUFFER(dstBase, dstOffset); VV_LEAF_INT(w); VV_LEAF_INT(h); VV_LEAF_INT(stride); VV_LEAF_INT(B);
  VV_LEAF_INT(K); VV_LEAF_BUFFER(weightsBase, weightsOffset); VV_LEAF_BUFFER(dxListBase, dxListOffset);
  VV_LEAF_BUFFER(dyListBase, dyListOffset); VV_LEAF_BUFFER(windowBase, windowOffset);
  VV_LEAF_BUFFER(srcBase, srcOffset); VV_LEAF_READY;
  const vv_int64 s = B / 2, m = B / 4;
  const vv_int64 x = VV_GROUP_ID(0) * s + VV_LOCAL_ID(0);
  const vv_int64 y = VV_GROUP_ID(1) * s + VV_LOCAL_ID(1);
  if (x >= w || y >= h) return;
  const vv_int64 nbx = (w + s - 1) / s, nby = (h + s - 1) / s;
  vv_int64 firstI = (x + m - B) / s, firstJ = (y + m - B) / s;
  firstI = firstI < 0 ? 0 : firstI;
  firstJ = firstJ < 0 ? 0 : firstJ;
  float sum = 0.0f, windows = 0.0f;
  for (vv_int64 bj = firstJ; bj < nby; ++bj) {
    const vv_int64 y0 = vvAnchor(bj, s, h) - m;
    if (y0 > y) break;
    if (y >= y0 + B) continue;
    for (vv_int64 bi = firstI; bi < nbx; ++bi) {
      const vv_int64 x0 = vvAnchor(bi, s, w) - m;
      if (x0 > x) break;
      if (x >= x0 + B) continue;
      const vv_int64 b = bj * nbx + bi;
      const float wv = VV_AT(window, (y - y0) * B + (x - x0));
      windows += wv;
      const float bw = weightsBase ? VV_AT(weights, b) : 1.0f;
      if (bw == 0.0f) continue;
      for (int k = 0; k < K; ++k) {
        const vv_int64 xx = x + VV_AT(dxList, b * VV_LIST_ENTRIES + k);
        const vv_int64 yy = y + VV_AT(dyList, b * VV_LIST_ENTRIES + k);
        sum = sum + VV_AT(src, yy * stride + xx) * wv * bw;
      }
    }
  }
  VV_AT(dst, y * (vv_int64)stride + x) = sum / ((float)K * windows);
}
