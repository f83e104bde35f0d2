// The update server's https origin, chosen when the program is built
// (QEL_UPDATE_ORIGIN; the same origin that the page's policy admits and that
// the native updater asks).
declare const __QEL_UPDATE_ORIGIN__: string;

export const UPDATE_SERVER: string = __QEL_UPDATE_ORIGIN__;
