-- Sex and birth date of a patient, and the same snapshot on each measurement session so that a
-- reprinted report reproduces its sex- and age-dependent figures.
ALTER TABLE profiles ADD COLUMN sex TEXT CHECK (sex IN ('male', 'female'));
ALTER TABLE profiles ADD COLUMN birth_date TEXT;
ALTER TABLE anthropometry ADD COLUMN sex TEXT CHECK (sex IN ('male', 'female'));
ALTER TABLE anthropometry ADD COLUMN age_years REAL;
