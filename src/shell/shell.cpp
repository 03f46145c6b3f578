// window shell (in progress)
