#pragma once

// The test runner replaces the global allocation functions (AllocationTest.cpp) so that a
// test can see whether code on its thread allocates.
namespace korvel::test
{

/** Counts what the current thread allocates and frees while it lives. */
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();

    long allocations() const noexcept;
    long deallocations() const noexcept;
};

} // namespace korvel::test
