// The time the runs' views count from: read again every second while `running()` holds and
// left alone otherwise, so an idle page wakes for nothing. Made while a component starts; its
// timer ends with the component.
export function runClock(running: () => boolean): { readonly now: number } {
    let now = $state(Date.now());
    $effect(() => {
        if (!running()) return;
        const timer = setInterval(() => (now = Date.now()), 1000);
        return () => clearInterval(timer);
    });
    return {
        get now() {
            return now;
        },
    };
}
