namespace zorv {}
