import { changesSeen } from "./transport";

// One read of the same thing at a time. The screens read a project's rows, its map and its
// pipelines again on every event that could have changed them, and those events come in bursts
// (every view on show, every check that ends): an ask made while the same read is on its way,
// after something may have changed the program's state since it was sent, is read once more
// after that one lands, however many asks came meanwhile; an ask with nothing between shares the
// read on its way, as the transport's shared reads do. Every ask of one run settles with the
// answer of its last read, sent after the last ask or with nothing changed since, so no ask is
// answered by a read that may predate it. A failed last read rejects them all and keeps nothing
// running: the next ask reads again; a failed read that more asks came behind is read again.
export type SharedRead<T> = (key: string, read: () => Promise<T>) => Promise<T>;

export function oneReadAtATime<T>(): SharedRead<T> {
    const running = new Map<string, { again: boolean; after: number; done: Promise<T> }>();
    return (key, read) => {
        const on = running.get(key);
        if (on) {
            if (on.after !== changesSeen()) on.again = true;
            return on.done;
        }
        const reads = { again: false, after: changesSeen(), done: Promise.resolve() as Promise<T> };
        reads.done = (async () => {
            try {
                for (;;) {
                    reads.again = false;
                    reads.after = changesSeen();
                    try {
                        const answer = await read();
                        if (!reads.again) return answer;
                    } catch (e) {
                        if (!reads.again) throw e;
                    }
                }
            } finally {
                running.delete(key);
            }
        })();
        running.set(key, reads);
        return reads.done;
    };
}
