// Desktop bridge (placeholder, product domain: @ZELVO_PRODUCT_DOMAIN@).
