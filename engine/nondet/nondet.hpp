#pragma once
// Everything of the nondeterministic choice sources in one include.
#include "engine/nondet/archived.hpp"
#include "engine/nondet/backtracking.hpp"
#include "engine/nondet/bounds.hpp"
#include "engine/nondet/random.hpp"
#include "engine/nondet/replaying.hpp"
#include "engine/nondet/rng.hpp"
#include "engine/nondet/settings.hpp"
