#include "gpu/device/gpu_leaf_batch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_manager.h"

namespace {

thread_local GPULeafBatch* recordingBatch = nullptr;

constexpr int64_t kAlignment = 256;
int64_t aligned(int64_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

// Gives back the groups a run took, newest first, also when it fails.
struct ScratchGroups {
  GPUMemoryStack* stack;
  int groups = 0;
  ~ScratchGroups() {
    while (groups-- > 0) stack->popGroup();
  }
};

}  // namespace

GPUPackedLaunch GPULeafBatch::byteCopyLaunch[2] = {nullptr, nullptr};

struct GPULeafBatch::Op {
  enum Kind : uint8_t { kLaunch, kUpload, kDownload, kCopy };
  Kind kind = kLaunch;
  GPUPackedLaunch launch = nullptr;
  bool groupCount = false;
  bool groupFree = false;
  int kernel = 0;
  GPUDim3 grid, block;
  std::vector<GPULeafArgument> args;
  std::vector<uint8_t> bytes;  // an upload's data
  uint64_t buffer = 0,
           offset = 0;                              // upload destination, download or copy source
  uint64_t destination = 0, destinationOffset = 0;  // copy destination
  uint32_t size = 0;
  void* host = nullptr;
};

struct GPULeafBatch::Leaf {
  GPUMemoryStack* stack = nullptr;
  std::vector<Op> ops;
  // The pretended device buffers: first one per depth of the leaf's stack
  // (element d of the stack is buffer d, at its start; handle = the address
  // of byte d of depthTokens; the leaf reached depths of them), then those
  // made through the device layer, in the order made. Handle, bytes used at
  // most.
  static constexpr int64_t kDepths = GPUMemoryStack::kMaxElements;
  std::unique_ptr<char[]> depthTokens{new char[kDepths]};
  int64_t depths = 0;
  std::vector<uint64_t> handles = depthHandles(depthTokens.get());
  std::vector<int64_t> used = std::vector<int64_t>(kDepths, 0);
  static std::vector<uint64_t> depthHandles(const char* tokens) {
    std::vector<uint64_t> h(kDepths);
    for (int64_t d = 0; d < kDepths; ++d) h[static_cast<size_t>(d)] = reinterpret_cast<uint64_t>(tokens) + d;
    return h;
  }
  // Whether buffer k counts: a depth the leaf reached, or any other.
  bool inUse(size_t k) const { return static_cast<int64_t>(k) >= kDepths || static_cast<int64_t>(k) < depths; }
  std::vector<std::unique_ptr<char>> tokens;  // the handles made through the device layer are their addresses
  // Where run() placed them: real buffer and byte displacement.
  std::vector<uint64_t> realBuffers;
  std::vector<int64_t> realBytes;
  // The index of a pretended handle in the tables, -1 for another.
  int64_t indexOf(uint64_t handle) const {
    const uint64_t depth = handle - reinterpret_cast<uint64_t>(depthTokens.get());
    if (depth < static_cast<uint64_t>(depths)) return static_cast<int64_t>(depth);
    for (size_t k = static_cast<size_t>(kDepths); k < handles.size(); ++k)
      if (handles[k] == handle) return static_cast<int64_t>(k);
    return -1;
  }
};

GPULeafBatch::GPULeafBatch() = default;

GPULeafBatch::~GPULeafBatch() {
  if (recordingBatch == this) recordingBatch = nullptr;
}

GPULeafBatch* GPULeafBatch::recording() { return recordingBatch; }

int64_t GPULeafBatch::scratchBytes() const {
  int64_t bytes = 0;
  for (const auto& leaf : leaves_)
    for (size_t k = 0; k < leaf->used.size(); ++k)
      if (leaf->inUse(k)) bytes += aligned(std::max<int64_t>(leaf->used[k], 1));
  return bytes;
}

void GPULeafBatch::unrecordable(const char* operation) {
  // Reported and thrown as a device failure: the tile goes to the processor.
  GPUApi* api = currentGpuApi(gpuManager);
  const bool openCL = api && api->getApiKind() == gakOpenCL;
  const uint32_t code = GPUError::makeCode(openCL ? kUnknownOpenCLDevice : kUnknownCudaDevice, gekNotSupported);
  reportGPUError(code, operation, "leaf batch");
  throw GPUError{code};
}

void GPULeafBatch::beginLeaf(GPUMemoryStack* stack) {
  if (recordingBatch) unrecordable("a leaf inside a leaf");
  leaves_.push_back(std::make_unique<Leaf>());
  current_ = leaves_.back().get();
  current_->stack = stack;
  recordingBatch = this;
}

void GPULeafBatch::endLeaf() {
  sampleScratch();
  recordingBatch = nullptr;
  current_ = nullptr;
}

// The leaf's stack's use of its buffers so far: what any recorded step can
// have touched.
void GPULeafBatch::sampleScratch() {
  Leaf& leaf = *current_;
  if (!leaf.stack) return;
  for (int64_t b = 0; b < leaf.stack->blockCount; ++b) {
    const int64_t k = leaf.indexOf(leaf.stack->deviceBlocks[b].buffer);
    if (k >= 0) leaf.used[static_cast<size_t>(k)] = std::max(leaf.used[static_cast<size_t>(k)], leaf.stack->used[b]);
  }
}

GPULeafBatch* GPULeafBatch::recordingFor(const GPUMemoryStack* stack) {
  GPULeafBatch* batch = recordingBatch;
  return batch && batch->current_ && batch->current_->stack == stack ? batch : nullptr;
}

GPUBufferRef GPULeafBatch::recordElement(int64_t depth, int64_t size) {
  Leaf& leaf = *current_;
  if (depth < 0 || depth >= GPUMemoryStack::kMaxElements) unrecordable("an element past the stack's depth");
  leaf.depths = std::max(leaf.depths, depth + 1);
  leaf.used[static_cast<size_t>(depth)] = std::max(leaf.used[static_cast<size_t>(depth)], aligned(size));
  return GPUBufferRef{leaf.handles[static_cast<size_t>(depth)], 0, 0};
}

void GPULeafBatch::recordLaunch(GPUPackedLaunch launch, bool usesGroupCount, bool groupFree, int kernel,
                                const GPUDim3& grid, const GPUDim3& block, const GPULeafArgument* args, int count) {
  sampleScratch();
  Op op;
  op.kind = Op::kLaunch;
  op.launch = launch;
  op.groupCount = usesGroupCount;
  op.groupFree = groupFree && block.y == 1 && block.z == 1 && grid.z == 1;
  op.kernel = kernel;
  op.grid = grid;
  op.block = block;
  op.args.assign(args, args + count);
  for (int i = 0; i < count; ++i)
    if (args[i].handle && (i + 1 >= count || args[i + 1].handle || args[i + 1].bytes != 8))
      unrecordable("a buffer without its element index");
  current_->ops.push_back(std::move(op));
}

void GPULeafBatch::recordUpload(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) {
  sampleScratch();
  Op op;
  op.kind = Op::kUpload;
  op.bytes.assign(static_cast<const uint8_t*>(host), static_cast<const uint8_t*>(host) + size);
  op.buffer = buffer;
  op.offset = offset;
  op.size = size;
  current_->ops.push_back(std::move(op));
}

void GPULeafBatch::recordDownload(uint64_t buffer, uint64_t offset, void* host, uint32_t size) {
  sampleScratch();
  Op op;
  op.kind = Op::kDownload;
  op.buffer = buffer;
  op.offset = offset;
  op.host = host;
  op.size = size;
  current_->ops.push_back(std::move(op));
}

void GPULeafBatch::recordCopy(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                              uint32_t size) {
  sampleScratch();
  Op op;
  op.kind = Op::kCopy;
  op.buffer = source;
  op.offset = sourceOffset;
  op.destination = destination;
  op.destinationOffset = destinationOffset;
  op.size = size;
  current_->ops.push_back(std::move(op));
}

uint64_t GPULeafBatch::recordAllocation(uint64_t size) {
  if (size == 0) return 0;
  Leaf& leaf = *current_;
  // A handle no device hands out: the address of a byte of the batch's own.
  leaf.tokens.push_back(std::make_unique<char>());
  leaf.used.push_back(0);
  leaf.handles.push_back(reinterpret_cast<uint64_t>(leaf.tokens.back().get()));
  return leaf.handles.back();
}

bool GPULeafBatch::recordFree(uint64_t buffer) { return current_->indexOf(buffer) >= 0; }

namespace {

// A buffer of a leaf where run() put it: the real handle and the bytes to
// add to every position in it.
struct Placed {
  uint64_t buffer;
  int64_t bytes;
};

}  // namespace

void GPULeafBatch::run(GPUMemoryStack* scratch) {
  if (recordingBatch) unrecordable("a run while recording");
  if (leaves_.empty()) return;
  GPUApi* api = currentGpuApi(gpuManager);
  const int kind = api->getApiKind();
  ScratchGroups groups{scratch};

  // 1. Leaves whose steps are the same kernels, copies and transfers in the
  // same order go in step; each such set is planned step by step.
  // Cohorts: leaves whose steps are the same kernels, shapes, copies and
  // transfers in the same order.
  auto sameSteps = [](const Leaf& x, const Leaf& y) {
    if (x.ops.size() != y.ops.size()) return false;
    for (size_t i = 0; i < x.ops.size(); ++i) {
      const Op &p = x.ops[i], &q = y.ops[i];
      if (p.kind != q.kind || p.launch != q.launch || p.kernel != q.kernel || p.block.x != q.block.x ||
          p.block.y != q.block.y || p.block.z != q.block.z || p.args.size() != q.args.size())
        return false;
    }
    return true;
  };
  std::vector<std::vector<Leaf*>> cohorts;
  for (const auto& leaf : leaves_) {
    bool joined = false;
    for (auto& cohort : cohorts)
      if (sameSteps(*cohort.front(), *leaf)) {
        cohort.push_back(leaf.get());
        joined = true;
        break;
      }
    if (!joined) cohorts.push_back({leaf.get()});
  }

  // 2. Every buffer of every leaf goes into an arena, as much of it as the
  // leaf used. A step's leaves that name the same arenas share a launch; an
  // arena is a device buffer of its own, within the device's largest
  // allocation, so a batch larger than that takes several: then depth after
  // depth of the leaves' stacks (element d of every leaf side by side), then
  // the leaves' other buffers, a depth whole in an arena where it fits, so
  // that the leaves of a step still name one arena per argument (only a
  // depth larger than an arena is split between leaves, and its steps
  // between launches).
  const int64_t largest = gpuManager ? gpuManager->getLargestAllocation() : 0;
  std::vector<int64_t> arenaBytes;
  std::vector<std::pair<Leaf*, size_t>> arenaOf;  // (leaf, buffer) by placement order
  std::vector<size_t> arenaIndex;
  {
    int64_t depths = 0;
    for (auto& leaf : leaves_) {
      depths = std::max(depths, leaf->depths);
      leaf->realBytes.assign(leaf->handles.size(), 0);
      leaf->realBuffers.assign(leaf->handles.size(), 0);
    }
    auto bytesOf = [](const std::pair<Leaf*, size_t>& p) { return aligned(std::max<int64_t>(p.first->used[p.second], 1)); };
    int64_t all = 0;
    for (const auto& leaf : leaves_)
      for (size_t k = 0; k < leaf->handles.size(); ++k)
        if (leaf->inUse(k)) all += bytesOf({leaf.get(), k});
    // The placement groups in order: each depth, then each leaf's others;
    // when one arena holds them all, each leaf's buffers together instead
    // (a leaf's scratch then lies in one piece, as its stack would have it).
    std::vector<std::vector<std::pair<Leaf*, size_t>>> placements;
    if (largest <= 0 || all <= largest) {
      for (const auto& cohort : cohorts)
        for (Leaf* leaf : cohort) {
          placements.emplace_back();
          for (size_t k = 0; k < leaf->handles.size(); ++k)
            if (leaf->inUse(k)) placements.back().emplace_back(leaf, k);
        }
    } else {
      for (int64_t d = 0; d < depths; ++d) {
        placements.emplace_back();
        for (const auto& cohort : cohorts)
          for (Leaf* leaf : cohort)
            if (d < leaf->depths) placements.back().emplace_back(leaf, static_cast<size_t>(d));
      }
      for (const auto& cohort : cohorts)
        for (Leaf* leaf : cohort) {
          placements.emplace_back();
          for (size_t k = static_cast<size_t>(Leaf::kDepths); k < leaf->handles.size(); ++k)
            placements.back().emplace_back(leaf, k);
        }
    }
    int64_t total = 0;
    auto fits = [&](int64_t bytes) { return largest <= 0 || total == 0 || total + bytes <= largest; };
    for (const auto& group : placements) {
      int64_t groupBytes = 0;
      for (const auto& p : group) groupBytes += bytesOf(p);
      if (group.empty()) continue;
      if (arenaBytes.empty() || !fits(groupBytes)) {
        arenaBytes.push_back(0);
        total = 0;
      }
      for (const auto& p : group) {
        const int64_t bytes = bytesOf(p);
        if (!fits(bytes)) {
          arenaBytes.push_back(0);
          total = 0;
        }
        p.first->realBytes[p.second] = total;
        arenaOf.push_back(p);
        arenaIndex.push_back(arenaBytes.size() - 1);
        total += bytes;
        arenaBytes.back() = total;
      }
    }
  }
  if (!arenaBytes.empty()) {
    std::vector<GPUBufferRef> arenas(arenaBytes.size(), GPUBufferRef{0, 0, 0});
    scratch->pushArray(0, static_cast<int64_t>(arenas.size()), arenaBytes.data(), arenas.data());
    ++groups.groups;
    for (size_t i = 0; i < arenaOf.size(); ++i) {
      const GPUBufferRef& arena = arenas[arenaIndex[i]];
      Leaf& leaf = *arenaOf[i].first;
      leaf.realBuffers[arenaOf[i].second] = arena.buffer;
      leaf.realBytes[arenaOf[i].second] += arena.index;  // a byte view: the index counts bytes
    }
  }
  auto place = [&](const Leaf& leaf, uint64_t handle) {
    const int64_t k = leaf.indexOf(handle);
    if (k < 0) return Placed{handle, 0};
    return Placed{leaf.realBuffers[static_cast<size_t>(k)], leaf.realBytes[static_cast<size_t>(k)]};
  };

  // The plan: launches with the first row of their table, and the leaves'
  // own transfers, in order.
  struct Action {
    const Op* op;            // the step (of the first leaf for a launch)
    const Leaf* leaf;        // a transfer's leaf
    GPUPackedLaunch launch;  // a launch's launcher
    int kernel;
    GPUDim3 grid, block;
    std::vector<GPULeafArgument> args;
    int64_t firstRow;  // in table slots
    int32_t slots;
  };
  std::vector<Action> actions;
  std::vector<int64_t> table;

  auto planLaunch = [&](GPUPackedLaunch launch, int kernel, const GPUDim3& block,
                        const std::vector<std::pair<const Leaf*, const Op*>>& members) {
    // Sub-sets of the members that name the same buffers (and, for kernels
    // striding by their group count, have the same grid).
    std::map<std::vector<uint64_t>, std::vector<size_t>> bySharing;
    for (size_t m = 0; m < members.size(); ++m) {
      const Op& op = *members[m].second;
      std::vector<uint64_t> key;
      for (const GPULeafArgument& a : op.args)
        if (a.handle) key.push_back(place(*members[m].first, a.bits).buffer);
      if (op.groupCount) {
        key.push_back(static_cast<uint64_t>(op.grid.x));
        key.push_back(static_cast<uint64_t>(op.grid.y));
      }
      bySharing[key].push_back(m);
    }
    for (const auto& [key, indices] : bySharing) {
      Action act{};
      const Op& first = *members[indices.front()].second;
      act.op = &first;
      act.launch = launch;
      act.kernel = kernel;
      act.block = block;
      act.args = first.args;
      for (GPULeafArgument& a : act.args)
        if (a.handle) a.bits = place(*members[indices.front()].first, a.bits).buffer;
      act.slots = static_cast<int32_t>(2 + first.args.size());
      act.firstRow = static_cast<int64_t>(table.size());
      act.grid = GPUDim3{1, 1, static_cast<int32_t>(indices.size())};
      // Kernels that do not see their work group take the widest group of
      // the leaves, each leaf as many groups as cover its own work items.
      for (size_t m : indices) act.block.x = std::max(act.block.x, members[m].second->block.x);
      for (size_t m : indices) {
        const Leaf& leaf = *members[m].first;
        const Op& op = *members[m].second;
        const int64_t items = int64_t{op.grid.x} * op.block.x;
        const int32_t groupsX = static_cast<int32_t>((items + act.block.x - 1) / act.block.x);
        act.grid.x = std::max(act.grid.x, groupsX);
        act.grid.y = std::max(act.grid.y, op.grid.y);
        table.push_back(groupsX);
        table.push_back(op.grid.y);
        for (const GPULeafArgument& a : op.args)
          table.push_back(a.handle ? place(leaf, a.bits).bytes : static_cast<int64_t>(a.bits));
      }
      actions.push_back(std::move(act));
    }
  };

  auto transfer = [&](const Leaf* leaf, const Op* op) {
    Action act{};
    act.op = op;
    act.leaf = leaf;
    act.firstRow = -1;
    actions.push_back(std::move(act));
  };
  auto planStep = [&](const std::vector<std::pair<const Leaf*, const Op*>>& members) {
    // One plan per kernel and work-group shape, the device copies together,
    // the transfers leaf by leaf.
    std::vector<std::vector<std::pair<const Leaf*, const Op*>>> kinds;
    std::vector<std::pair<const Leaf*, const Op*>> copiers;
    for (const auto& [leaf, step] : members) {
      const Op& mine = *step;
      if (mine.kind == Op::kCopy && byteCopyLaunch[kind]) {
        copiers.emplace_back(leaf, step);
        continue;
      }
      if (mine.kind != Op::kLaunch) {
        transfer(leaf, &mine);
        continue;
      }
      bool joined = false;
      for (auto& k : kinds) {
        const Op& other = *k.front().second;
        const bool sameShape =
            mine.block.x == other.block.x && mine.block.y == other.block.y && mine.block.z == other.block.z;
        if (mine.launch == other.launch && mine.kernel == other.kernel &&
            (sameShape || (mine.groupFree && other.groupFree)) && mine.args.size() == other.args.size()) {
          k.emplace_back(leaf, &mine);
          joined = true;
          break;
        }
      }
      if (!joined) kinds.push_back({{leaf, &mine}});
    }
    for (const auto& k : kinds)
      planLaunch(k.front().second->launch, k.front().second->kernel, k.front().second->block, k);
    if (copiers.empty()) return;
    // The device copies as math kernel 4 (floats) or 5 (bytes) over one row
    // each.
    bool floats = true;
    for (const auto& [leaf, step] : copiers) {
      const Placed from = place(*leaf, step->buffer), to = place(*leaf, step->destination);
      floats = floats && (from.bytes + static_cast<int64_t>(step->offset)) % 4 == 0 &&
               (to.bytes + static_cast<int64_t>(step->destinationOffset)) % 4 == 0 && step->size % 4 == 0;
    }
    const int copyKernel = floats ? 4 : 5;
    const int64_t unit = floats ? 4 : 1;
    std::vector<Op> copies;
    copies.reserve(copiers.size());
    for (const auto& [leaf, step] : copiers) {
      const Op& c = *step;
      const Placed from = place(*leaf, c.buffer), to = place(*leaf, c.destination);
      const int64_t items = c.size / unit;
      Op k;
      k.kind = Op::kLaunch;
      k.launch = byteCopyLaunch[kind];
      k.kernel = copyKernel;
      k.block = GPUDim3{256, 1, 1};
      k.grid = GPUDim3{static_cast<int32_t>((items + 255) / 256), 1, 1};
      auto arg = [](uint64_t bits, uint8_t bytes, bool handle) {
        GPULeafArgument a;
        a.bits = bits;
        a.bytes = bytes;
        a.handle = handle;
        return a;
      };
      k.args = {arg(from.buffer, 8, true),
                arg(static_cast<uint64_t>((from.bytes + static_cast<int64_t>(c.offset)) / unit), 8, false),
                arg(0, 4, false),
                arg(to.buffer, 8, true),
                arg(static_cast<uint64_t>((to.bytes + static_cast<int64_t>(c.destinationOffset)) / unit), 8, false),
                arg(0, 4, false),
                arg(static_cast<uint64_t>(items), 4, false),
                arg(1, 4, false)};
      copies.push_back(std::move(k));
    }
    // The copies name real buffers already: each leaf's placement is in its
    // offsets.
    static const Leaf none;
    std::vector<std::pair<const Leaf*, const Op*>> copyMembers;
    for (const Op& k : copies) copyMembers.emplace_back(&none, &k);
    const size_t before = actions.size();
    planLaunch(byteCopyLaunch[kind], copyKernel, GPUDim3{256, 1, 1}, copyMembers);
    for (size_t i = before; i < actions.size(); ++i) actions[i].op = nullptr;  // copies goes
  };

  // The schedule: each round takes the next step of every cohort whose next
  // step is the kernel (or transfer) most leaves have next, and the next step
  // of any cohort that the leading cohort does not have soon (a step of its
  // own); each cohort's steps keep their order.
  struct Key {
    uint8_t kind;
    GPUPackedLaunch launch;
    int kernel;
    bool operator==(const Key& o) const { return kind == o.kind && launch == o.launch && kernel == o.kernel; }
  };
  auto keyOf = [](const Op& op) { return Key{static_cast<uint8_t>(op.kind), op.launch, op.kernel}; };
  constexpr size_t kLookAhead = 32;
  std::vector<size_t> cursor(cohorts.size(), 0);
  for (;;) {
    size_t best = cohorts.size(), bestLeaves = 0;
    for (size_t c = 0; c < cohorts.size(); ++c) {
      if (cursor[c] >= cohorts[c].front()->ops.size()) continue;
      const Key k = keyOf(cohorts[c].front()->ops[cursor[c]]);
      size_t n = 0;
      for (size_t d = 0; d < cohorts.size(); ++d)
        if (cursor[d] < cohorts[d].front()->ops.size() && keyOf(cohorts[d].front()->ops[cursor[d]]) == k)
          n += cohorts[d].size();
      if (n > bestLeaves || (n == bestLeaves && best < cohorts.size() && cohorts[c].size() > cohorts[best].size())) {
        best = c;
        bestLeaves = n;
      }
    }
    if (best == cohorts.size()) break;
    const Key chosen = keyOf(cohorts[best].front()->ops[cursor[best]]);
    const std::vector<Op>& leader = cohorts[best].front()->ops;
    std::vector<std::pair<const Leaf*, const Op*>> members;
    std::vector<size_t> taken;
    for (size_t c = 0; c < cohorts.size(); ++c) {
      const std::vector<Op>& ops = cohorts[c].front()->ops;
      if (cursor[c] >= ops.size()) continue;
      const Key k = keyOf(ops[cursor[c]]);
      bool take = k == chosen;
      if (!take) {
        take = true;
        for (size_t i = cursor[best]; i < leader.size() && i < cursor[best] + kLookAhead; ++i)
          if (keyOf(leader[i]) == k) take = false;
      }
      if (!take) continue;
      for (const Leaf* leaf : cohorts[c]) members.emplace_back(leaf, &leaf->ops[cursor[c]]);
      taken.push_back(c);
    }
    planStep(members);
    for (size_t c : taken) ++cursor[c];
  }

  // 3. The table in one upload, then the plan.
  GPUBufferRef tableRef{0, 0, 0};
  if (!table.empty()) {
    const int64_t bytes = static_cast<int64_t>(table.size() * sizeof(int64_t));
    scratch->pushGroup(0, &tableRef, aligned(bytes), nullptr);
    ++groups.groups;
    api->memcpyHtoD(table.data(), tableRef.buffer, static_cast<uint64_t>(tableRef.index), static_cast<uint32_t>(bytes));
  }
  for (const Action& act : actions) {
    if (act.firstRow >= 0) {
      const GPULeafTable leafTable{tableRef.buffer, tableRef.index / 8 + act.firstRow, act.slots};
      act.launch(act.kernel, act.grid, act.block, act.args.data(), static_cast<int>(act.args.size()), leafTable);
      continue;
    }
    const Op& op = *act.op;
    const Leaf& leaf = *act.leaf;
    const Placed at = place(leaf, op.buffer);
    switch (op.kind) {
      case Op::kUpload:
        api->memcpyHtoD(op.bytes.data(), at.buffer, at.bytes + op.offset, op.size);
        break;
      case Op::kDownload:
        api->memcpyDtoH(at.buffer, at.bytes + op.offset, op.host, op.size);
        break;
      case Op::kCopy: {
        const Placed to = place(leaf, op.destination);
        api->memcpyDtoD(at.buffer, at.bytes + op.offset, to.buffer, to.bytes + op.destinationOffset, op.size);
        break;
      }
      case Op::kLaunch:
        break;
    }
  }
  // The table and the uploads' data are the batch's: the device is done with
  // them before they go.
  api->synchronize();
}
