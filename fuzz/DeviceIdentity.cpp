#include "DeviceIdentity.h"

namespace fuzz {

const test::TestIdentity& deviceIdentity() {
  static const test::TestIdentity identity = {
      "-----BEGIN PRIVATE KEY-----\n"
      "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQCX37ygEpYF4PFV\n"
      "BpAfXD6V9vjdDD9GB2uPX/U44pn1L7u8UAB/pKp/nqWfR+grtIjWKxgbVR6Bvgsg\n"
      "C+MnKtx6ttB2FU0BOMpbvj/5/xGoUBNMOY38fIYKRjeS+WYaJS9kWIq1Ed2HP+1X\n"
      "SuLFD8gm+fVVj2XEa9oy/wCRLC7TlI2ZqEVeRIp8QNuo01/CPbmFFGW/ndHjjq3X\n"
      "92OiD8svJ2stMxkZD3LXOea+atOdw83YyPYxfvXQ/kUmdkSx6lFy1S7ckFD396cF\n"
      "iO8N1C//q+yX40lAxv8aZ/1Ani1NFyHTEoCAavXz+5XOmlK80o2g6buxc5sD+0Pq\n"
      "71zvgEAXAgMBAAECggEAOu4EPWJo1vgc/F5zDtAWss7larQlWxFnAXd86ek3TwWK\n"
      "BXxPbTfiNmnDHyZiJo9DJ0MKdBSXpUUuAO3L4rdFXNJR2ffS7N3x2x5bqa/41IPZ\n"
      "sRKGDwnsYtEzIDLolM2H8ZpPnAnGGQRLnjr++fLxOXp04RGmrcwhmvcKa8omk07w\n"
      "b2wPMuMgfyKHBfPDQBQIDZXBg5rNKjiCFk5c6E1fpbjHy1vcz3upfQwFWD9kS9g+\n"
      "Vwm96w65LYel9pQampaU4p8AfKKcQBYow+i52W5vzr52tpzsB1DAbtPa3u2RtsSs\n"
      "j6wERmWqaS742r/WP4FHJ5kIel8MeJxlQlCG88rLUQKBgQDMytjETSxd7BY/zW5Z\n"
      "MNaHfI54HPvDVoQ2PxTYK/bz+c65wlWysMiiTJikUy1m2NwvhwM+PcOgx+wX6P8l\n"
      "71pZp4bd+aMMPsrDLS9VWPjf5M+CIJ+o/7hL316JD2m2rV503nwSm+XfmYiqbA8r\n"
      "bcM/9gMHm+Bwa18oZw/MD2kSUQKBgQC92XtP7hfSqWoTLpNlwObRsgyUPcXsSuTD\n"
      "UssqvEbRP2tU/tlPpGrdcLoxC6aj4477M0DVfu/+3S4wN7isyLOPbVIzZMVIhYwi\n"
      "x1EPmuk5IU5j8RBjaVpd2J0QpC+zQmamqPfb02BUVSZYFjFyNEf6sPHOgEznrxNk\n"
      "q5W913Xp5wKBgQDGuVQNcMHLxit08DjTTcPvJ1vsjFt2Gv8i0KW+ezMhXthOg5i7\n"
      "VDbs3x0D4D7fXTKU4BOykybBXx7nuM3WluP6ucjyn6qrWEdTjAYxcKvYP2VpZZTo\n"
      "3nSNE4zdvVoczTEqgTaurB8tkgP/M+qoftOHvocEHCt3i4mEYDYBEzcncQKBgGaK\n"
      "AY1RVrKkaDOGE3yA7OpTlXG3z5/pb5eDr1IcsM8xxsH4h9z5O/LwgNAer9mS/dX1\n"
      "f84QKoXoZpsKbYd9O2Z7MEur4NZjsyXRq5mXHOKLd7CJMkXPUEyhw2uKkmzqr1DS\n"
      "sFSd3UiPWQ94pSo+zKW9Tk0vhNoZ+IqGFnGb3wb/AoGBAMSVbBHMqaJSeWpA6f/v\n"
      "IattlPWye8zwoVu8gDMNoGnShxbhMOx673VPR9XOxrSiKgyqpMy1U0pTRJLveN5e\n"
      "Smcw1jCRqt5hKVpTnK80Bq60LjMhSKGZwCV32ssI0wlVb8C9Zk6kWPkUOYM4NxQw\n"
      "+ybpujZ/NNvSCOqB2gwTSW7F\n"
      "-----END PRIVATE KEY-----\n",
      "-----BEGIN CERTIFICATE-----\n"
      "MIIDDzCCAfegAwIBAgIUQ8Axbr3LaxYpB9RmaUbzwP1yxWowDQYJKoZIhvcNAQEL\n"
      "BQAwFjEUMBIGA1UEAwwLZGV2aWNlLTAwMDEwIBcNMjYxMTIxMjAwOTQxWhgPMjEy\n"
      "NjEwMjgyMDA5NDFaMBYxFDASBgNVBAMMC2RldmljZS0wMDAxMIIBIjANBgkqhkiG\n"
      "9w0BAQEFAAOCAQ8AMIIBCgKCAQEAl9+8oBKWBeDxVQaQH1w+lfb43Qw/Rgdrj1/1\n"
      "OOKZ9S+7vFAAf6Sqf56ln0foK7SI1isYG1Uegb4LIAvjJyrcerbQdhVNATjKW74/\n"
      "+f8RqFATTDmN/HyGCkY3kvlmGiUvZFiKtRHdhz/tV0rixQ/IJvn1VY9lxGvaMv8A\n"
      "kSwu05SNmahFXkSKfEDbqNNfwj25hRRlv53R446t1/djog/LLydrLTMZGQ9y1znm\n"
      "vmrTncPN2Mj2MX710P5FJnZEsepRctUu3JBQ9/enBYjvDdQv/6vsl+NJQMb/Gmf9\n"
      "QJ4tTRch0xKAgGr18/uVzppSvNKNoOm7sXObA/tD6u9c74BAFwIDAQABo1MwUTAd\n"
      "BgNVHQ4EFgQUjWpXb/YYW68Qo0l+9ooPwcB5UaAwHwYDVR0jBBgwFoAUjWpXb/YY\n"
      "W68Qo0l+9ooPwcB5UaAwDwYDVR0TAQH/BAUwAwEB/zANBgkqhkiG9w0BAQsFAAOC\n"
      "AQEAPtg/e+CRsxQH9u6kI1yUqY3tWhwsi3W75MlyOpC3ys30DVw+mVMEA3GQiGH3\n"
      "2Scew7QyNp+BJ5/LCfvnoAu64El3w3We5qyMQj95ww4Y+7X/6YGykKQH1Vw5zXfn\n"
      "X1BfZ3EqY4trEu0DVm4X7afgUAjj/8fGITKJASkTumoN8QJd7nrNI76rEN0dqIxx\n"
      "2rJZ0e5YQxy4R1F/J0k3XA6/40jev9Q2V8jdIMTHvRW4H1LohCMgqQg0pYdi7Ij8\n"
      "TjoUpA1WtuibmdUrKAVbxHc+IulbR7tzWlFUmfzfrCuyJx4cvbNpwolbSQtZdG1z\n"
      "m/rr3CzcBRshSDPssm0S3Sb6CQ==\n"
      "-----END CERTIFICATE-----\n"};
  return identity;
}

const test::TestIdentity& signingIdentity() {
  static const test::TestIdentity identity = {
      "-----BEGIN PRIVATE KEY-----\n"
      "MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAPey0UHgAXBi3DPP\n"
      "t094rMWQutX7U7tbN1nLEsvDHNEP3Deq/P3492/Ml0kAn7zayLv7LzLpO0gog3ug\n"
      "d3WlyuT69+0Eqhgjy38VRoWBvEynKzObFOp6ZYV1IvF7bnqoWGZXNRt3zUdiegSK\n"
      "7U+hjoKi/Fh08b899fGkjrbSxpoVAgMBAAECgYBVuDRir7rPweaip4ewoPpphKSj\n"
      "2M4pUG/fSz+99E/Mqch0G2BiI/69Wfgg825UVQKSy2KSI9S4LA0Ug3vT4wRLe6CV\n"
      "ZGdrmZLdk6AmZrojOS8XZzyQinYjGAVxLyfHZPrrnEBYMngZ910vONbzrLnV8AKj\n"
      "s/+jXhGJvWIZQFQ9IQJBAP8TT0BI7JvLKqYE2CyHZrGzp2SkC1045mHZh6yBVklp\n"
      "Sad2sDzt7EH+wDUH5bzNv7afaushxOPd3VSdf/RD/dcCQQD4mKmhYRRnPWHQ5XVE\n"
      "8lNGQlq/SmgE/Sa5+WThVi1Y25nC174vCjLE1jb+U3AsTGzYwuy9snUBRiJpRe5U\n"
      "vbHzAkEApXvLkLM+/hwjAS5naQw3LdaWJQ7gaIx/ur+768jFSD9Mj57K29ynyHEU\n"
      "FdOX0pPRaxOl9AImkIbiDwFXgAuUZQJBAJAlbU6/DOakKADJ3ErDPFgkB5yd11z1\n"
      "MSxrGPy0TI0WoLzi/ksmXbPXBoJH/WYiVocF1+JTBRddBH0IaJ7Ic9MCQCM+IyE/\n"
      "OTVle6lmbuFujAq+Sp7+vyYAkWIe4iQ5+kJQ7JXS6lJ4piN0u+8fLWjTxGCqHFBF\n"
      "L+hHZ6fEdb7wsMw=\n"
      "-----END PRIVATE KEY-----\n",
      "-----BEGIN CERTIFICATE-----\n"
      "MIICCjCCAXOgAwIBAgIUN4CzqV1W4K/dY/xHg7nDX7zn/7YwDQYJKoZIhvcNAQEL\n"
      "BQAwFjEUMBIGA1UEAwwLZGV2aWNlLTAwMDEwIBcNMjYxMTIxMjAwOTQxWhgPMjEy\n"
      "NjEwMjgyMDA5NDFaMBYxFDASBgNVBAMMC2RldmljZS0wMDAxMIGfMA0GCSqGSIb3\n"
      "DQEBAQUAA4GNADCBiQKBgQD3stFB4AFwYtwzz7dPeKzFkLrV+1O7WzdZyxLLwxzR\n"
      "D9w3qvz9+PdvzJdJAJ+82si7+y8y6TtIKIN7oHd1pcrk+vftBKoYI8t/FUaFgbxM\n"
      "pyszmxTqemWFdSLxe256qFhmVzUbd81HYnoEiu1PoY6CovxYdPG/PfXxpI620saa\n"
      "FQIDAQABo1MwUTAdBgNVHQ4EFgQU4BkjnSR1BRRfSW5FWqWfWl9SeP0wHwYDVR0j\n"
      "BBgwFoAU4BkjnSR1BRRfSW5FWqWfWl9SeP0wDwYDVR0TAQH/BAUwAwEB/zANBgkq\n"
      "hkiG9w0BAQsFAAOBgQB7OidYQxC/QCuTRT71VtggTIqOpiL0HGM9Py8IoyRw3M+Y\n"
      "3JD6zKSratJWPjrgQF96aGUBHuo2/E8mL+Qf+CGofR/r5iRBngIe75toBl3cNXXY\n"
      "m6ehjfsKyDcIu001JS3CRdX2LigjjBGJsIszG86m9/57pDlQF2l+4kvc5+IaPQ==\n"
      "-----END CERTIFICATE-----\n"};
  return identity;
}

}  // namespace fuzz
