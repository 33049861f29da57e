/// <reference types="vite/client" />

// Vendor contact number, fixed at build time (see vite.config.ts).
declare const __VENDOR_PHONE__: string
