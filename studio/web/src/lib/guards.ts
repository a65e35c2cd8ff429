// The run guards the shared actions go through: the usage-limit refusal, the model-readiness
// guard and the guarded run. This version has no usage limit or model prompt in the page, so
// nothing is refused and every action runs at once.
export function usageRefusal(_dir: string | null | undefined): string | null {
    return null;
}

// Runs the action when a model provider is ready; `undefined` when the user cancelled.
export async function withModelReady<T>(action: () => Promise<T>): Promise<T | undefined> {
    return action();
}

export class RefusedError extends Error {}

// For each project: refuses at the usage limit, then runs through the readiness guard.
export async function guardedRun<T>(dirs: string[], action: () => Promise<T>): Promise<T | undefined> {
    for (const dir of dirs) {
        const refusal = usageRefusal(dir);
        if (refusal) throw new RefusedError(refusal);
    }
    return withModelReady(action);
}
