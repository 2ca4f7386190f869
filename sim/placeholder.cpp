namespace zorv::sim {}
