// placeholder until the entry points land
