// Preloaded into the SDK's example server by bench_mcp_operator: a listen given only a port
// binds 127.0.0.1, so the yardstick is reachable from this machine alone.
import net from "node:net";

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  if (typeof args[0] === "number" && (args.length === 1 || typeof args[1] === "function")) args.splice(1, 0, "127.0.0.1");
  return listen.apply(this, args);
};
