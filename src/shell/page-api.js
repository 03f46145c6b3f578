// Page API (placeholder).
