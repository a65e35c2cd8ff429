export * from "./markdown";
export * from "./highlight";
export * from "./diff";
