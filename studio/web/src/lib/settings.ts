// Settings of the build that the page shows: the maker's contact address, the help-session
// booking page and the onboarding page.
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

export const CONTACT_EMAIL = env.VITE_TAVIX_CONTACT_EMAIL || "support@tavix.dev";
export const BOOKING_URL = env.VITE_TAVIX_BOOKING_URL || "https://tavix.dev/book";
export const ONBOARDING_URL = env.VITE_TAVIX_ONBOARDING_URL || "https://tavix.dev/how-it-works";
export const VERSION = "0.3.0";
