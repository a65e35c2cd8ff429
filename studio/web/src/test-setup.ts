// jsdom lacks a few browser pieces the views touch.
if (typeof window !== "undefined" && !window.matchMedia) {
    window.matchMedia = ((q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {} })) as never;
}
