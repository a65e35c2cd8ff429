#pragma once
// The list of questions that agents' runs wait on moved to studio/core/mcp/runs/agent_asking.hpp;
// these names stay for the code written against them here.
#include "studio/core/mcp/runs/agent_asking.hpp"

namespace tavix::studio {
using mcp::runs::AgentAsking;
using mcp::runs::AskingConnection;
using mcp::runs::AskingEntry;
} // namespace tavix::studio
