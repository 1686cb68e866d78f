#pragma once

// A loop whose items are made on every thread of the data-parallel pool and taken, one at
// a time, in their order: an import parses many files at once and applies each in turn,
// with no thread waiting for the slowest of a batch.
//
// `make(i)` runs for every i in [0, count), several at once, handed out in order of i.
// Item i is begun only once it is fewer than `window.items` items after the next one to
// take, and the weights (`weight(i)`, such as bytes held) of the items from that one up
// to i stay within `window.weight`; the next one to take is begun whatever its weight. So
// no two items held at once share a place i % window.items.
// `take(i)` runs in order of i, after `make(i)` has returned, never two at once, on
// whichever thread finds the next item made (the caller's or a worker's). Once `take`
// answers false, or anything throws, no further item is begun or taken; the call returns
// once every `make` begun has returned, rethrowing the first exception.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/runtime/data_parallel_pool.h"

namespace lumivane::core::runtime {

struct OrderedWindow {
  std::size_t items = 1;      // at least 1
  std::uint64_t weight = 0;
};

void ordered_parallel_for(DataParallelPool& pool, std::size_t count, OrderedWindow window,
                          const std::function<std::uint64_t(std::size_t)>& weight,
                          const std::function<void(std::size_t)>& make,
                          const std::function<bool(std::size_t)>& take);

}  // namespace lumivane::core::runtime
