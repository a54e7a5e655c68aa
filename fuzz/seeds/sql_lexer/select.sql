select a.b, 1.5e+3, .5 from [t] where x = :a and y = ? -- c
;