import { changesSeen } from "./transport";

// One read of the same thing at a time. The screens read a project's rows, its map and its
// pipelines again on every event that could have changed them, and those events come in bursts
// (every view on show, every check that ends). An ask made while the same read is on its way
// shares it when nothing may have changed the program's state since it was sent (as the
// transport's shared reads do); after a change, it waits for one read sent once the one on its
// way has landed, which every ask made meanwhile shares. So every ask settles with the answer of
// a read sent after it (or with nothing changed since), as soon as that read lands: a steady
// stream of asks never holds an answer back. A failed read rejects the asks it answers, keeps
// nothing, and the next ask reads again.
export type SharedRead<T> = (key: string, read: () => Promise<T>) => Promise<T>;

interface Reads<T> {
    after: number;
    current: Promise<T>;
    next: Promise<T> | null;
}

export function oneReadAtATime<T>(): SharedRead<T> {
    const running = new Map<string, Reads<T>>();
    const send = (key: string, reads: Reads<T>, read: () => Promise<T>): Promise<T> => {
        reads.after = changesSeen();
        const sent = read();
        reads.current = sent;
        const landed = () => {
            if (running.get(key) === reads && reads.current === sent && !reads.next) running.delete(key);
        };
        sent.then(landed, landed);
        return sent;
    };
    return (key, read) => {
        const on = running.get(key);
        if (!on) {
            const reads: Reads<T> = { after: 0, current: Promise.resolve() as Promise<T>, next: null };
            running.set(key, reads);
            return send(key, reads, read);
        }
        if (!on.next && on.after === changesSeen()) return on.current;
        if (!on.next) {
            const again = () => {
                on.next = null;
                return send(key, on, read);
            };
            on.next = on.current.then(again, again);
        }
        return on.next;
    };
}
