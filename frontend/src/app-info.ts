// Product texts shown by the shell.
export const PRODUCT_NAME_CN = '桐荫里'
export const PRODUCT_NAME_EN = 'Hearthwell'
export const PRODUCT_NAME = '桐荫里 Hearthwell'
export const VENDOR = '远舟软件'
/** The vendor's contact number, a build setting (HEARTHWELL_VENDOR_PHONE). */
export const VENDOR_PHONE: string = __VENDOR_PHONE__
