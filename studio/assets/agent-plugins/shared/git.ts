// The review base and the paths changed since it. The plug-in supplies the git runner.

export type GitRunner = (args: string[]) => Promise<string>;

export const BASE_KEY = "tavix-studio.base";

export async function mergeBase(git: GitRunner, ref: string): Promise<string | undefined> {
  try {
    const base = (await git(["merge-base", "HEAD", ref])).trim();
    return base || undefined;
  } catch {
    return undefined;
  }
}

export async function resolveBase(git: GitRunner): Promise<string | undefined> {
  let saved: string | undefined;
  try {
    saved = (await git(["config", "--local", "--get", BASE_KEY])).trim() || undefined;
  } catch {
    saved = undefined;
  }
  if (saved && (await mergeBase(git, saved))) return saved;
  if (await mergeBase(git, "origin/HEAD")) return "origin/HEAD";
  return undefined;
}

export async function setBase(git: GitRunner, ref: string): Promise<boolean> {
  if (!(await mergeBase(git, ref))) return false;
  await git(["config", "--local", BASE_KEY, ref]);
  return true;
}

export async function changedPaths(git: GitRunner, base: string): Promise<string[]> {
  const since = await mergeBase(git, base);
  if (!since) throw new Error(`Cannot find a merge-base with ${base}.`);
  // -z: paths come unquoted, whatever bytes they hold.
  const out = await git(["diff", "--name-only", "-z", "--diff-filter=ACMRD", since]);
  return [...new Set(out.split("\0").filter(Boolean))];
}

export async function trackedPath(git: GitRunner, path: string): Promise<boolean> {
  try {
    await git(["ls-files", "--error-unmatch", "--", path]);
    return true;
  } catch {
    return false;
  }
}

// A runner on the real git in the folder (the plug-ins' hosts all run on Node).
export function nodeGit(cwd: string): GitRunner {
  return async (args) => {
    const { execFile } = await import("node:child_process");
    return new Promise((resolve, reject) => {
      execFile("git", args, { cwd, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) reject(new Error(String(stderr).trim() || `git ${args[0]} failed`));
        else resolve(String(stdout));
      });
    });
  };
}
