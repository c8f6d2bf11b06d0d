#pragma once
// Control calls of the stand-in CUDA driver (libvvcudastandin.so), for
// tests. The stand-in exports the driver entry points that cuda_driver.h
// loads; its devices live in host memory:
//
// - devices: added with standinAddDevice (name, capability, total and free
//   memory, threads per block);
// - contexts: one stack per thread (create pushes, destroy and pop take it
//   off, push and pop as the driver does); destroying a context drops its
//   streams, events and host registrations, as the driver does;
// - device memory: bounds-checked allocations at made-up addresses; copies
//   and 2D copies run at once, also on streams;
// - events stay "not ready" (600) until the test completes them, an event
//   wait completes the event, a context synchronisation all events of the
//   calling thread's context;
// - modules take any image whose first byte is not zero; functions and
//   globals are made on request; launches are recorded, not run;
// - page-locked memory is plain host memory.
//
// Every call is recorded with its thread and arguments, live objects are
// counted, and any call can be made to return a chosen result at its n-th
// use. One lock guards all state; any thread may call.
#include <cstdint>

extern "C" {

// Drops every device, object, record and planned failure; the driver
// version becomes 12000 and the driver uninitialised.
void standinReset(void);
void standinSetDriverVersion(int version);
// Returns the new device's ordinal.
int standinAddDevice(const char* name, int major, int minor, uint64_t totalBytes, uint64_t freeBytes);
void standinSetMaxThreadsPerBlock(int device, int threads);

// The nth use from now (1 = the next) of the call named (e.g.
// "cuMemAlloc_v2") returns result without doing anything; with fromThenOn
// every later use too.
void standinFailAt(const char* call, int64_t nth, int result, int fromThenOn);
void standinClearFailures(void);

// Uses of a call since the reset.
int64_t standinCalls(const char* call);
// The call log: entry i as "name arg=value ...", and its thread.
int64_t standinLogSize(void);
const char* standinLogEntry(int64_t index, uint64_t* thread);
void standinClearLog(void);
// With keep 0 calls are counted but not logged (a logged call allocates its
// entry); a reset logs again.
void standinKeepLog(int keep);

// The size of module globals made from now on (4096 after a reset).
void standinSetGlobalBytes(uint64_t bytes);

// Live objects of a kind: "contexts", "modules", "allocations", "streams",
// "events", "hostAllocations", "registrations"; -1 for an unknown kind.
int64_t standinLive(const char* kind);
// The most threads that had one context current at the same time.
int64_t standinMaxSharedContext(void);

void standinCompleteEvent(void* event);
void standinCompleteAllEvents(void);
// The calling thread's current context (null when none) and stack depth.
void* standinCurrentContext(void);
int64_t standinContextDepth(void);
}
