// Page analytics: the calls the rest of the page makes. No analytics client is built into
// this version, so they record nothing; the page works the same either way.
export interface Analytics {
    identify(uid: string): void;
    setConsent(on: boolean): void;
    pageView(): void;
    start(): void;
    setScope(scope: { repoDir: string | null; key: string | null }): void;
}

export const analytics: Analytics = {
    identify() {},
    setConsent() {},
    pageView() {},
    start() {},
    setScope() {},
};
