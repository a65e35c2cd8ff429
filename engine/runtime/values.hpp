#pragma once
// Everything of the runtime values in one include.
#include "engine/runtime/bounds.hpp"
#include "engine/runtime/collections.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"
#include "engine/runtime/kind.hpp"
#include "engine/runtime/lambda.hpp"
#include "engine/runtime/order.hpp"
#include "engine/runtime/panic.hpp"
#include "engine/runtime/set_ops.hpp"
#include "engine/runtime/text.hpp"
#include "engine/runtime/value.hpp"
#include "engine/runtime/vector.hpp"
